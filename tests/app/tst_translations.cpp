// The texts that hold a count, as the program's translations show them: the English singular
// ("1 file") in every language without a translation of its own, and German forms of their own
// in German. The texts are those that lupdate listed in the German translation.

#include "translations.h"

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct CountText
{
    QByteArray context;
    QByteArray source;
};

/** The numerus messages of a .ts file. */
QList<CountText> countTexts(const QString& path)
{
    QList<CountText> texts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    QXmlStreamReader xml(&file);
    QByteArray context;
    bool numerus = false;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText().toUtf8();
        else if (xml.name() == QLatin1String("message"))
            numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
        else if (xml.name() == QLatin1String("source") && numerus)
            texts.append({context, xml.readElementText().toUtf8()});
    }
    return texts;
}

QString translated(const CountText& text, int n)
{
    return QCoreApplication::translate(text.context.constData(), text.source.constData(), nullptr, n);
}

} // namespace

/** @brief The singular and plural forms of the texts with a count, by the user's language. */
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void countsReadRight_data();
    void countsReadRight();
};

void TestTranslations::countsReadRight_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("source");
    const QList<CountText> texts = countTexts(qEnvironmentVariable("VELTARO_SOURCE_DIR")
                                              + QStringLiteral("/resources/translations/veltaro_de.ts"));
    QVERIFY(texts.size() >= 10);
    // C is a machine without a language, fr one without a translation of the program.
    for (const char* locale : {"C", "fr_FR", "de_DE"}) {
        for (const CountText& text : texts) {
            QTest::addRow("%s %s: %s", locale, text.context.constData(), text.source.left(40).constData())
                << QString::fromLatin1(locale) << text.context << text.source;
        }
    }
}

void TestTranslations::countsReadRight()
{
    QFETCH(QString, locale);
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, source);
    QLocale::setDefault(QLocale(locale));
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    installTranslations(QCoreApplication::instance());

    const CountText text {context, source};
    const QString one = translated(text, 1);
    const QString two = translated(text, 2);
    const QString source1 = QString::fromUtf8(source).replace(QLatin1String("%n"), QLatin1String("1"));
    const QString source2 = QString::fromUtf8(source).replace(QLatin1String("%n"), QLatin1String("2"));
    QVERIFY2(one.contains(QLatin1Char('1')) && two.contains(QLatin1Char('2')), qPrintable(one + u'|' + two));
    QVERIFY2(!one.contains(QLatin1String("(s)")) && !two.contains(QLatin1String("(s)")), qPrintable(one));
    if (locale == QLatin1String("de_DE")) {
        // German, both forms: nothing left in English.
        QVERIFY2(one != source1 && two != source2, qPrintable(one + u'|' + two));
    } else {
        // The source is the English plural; the singular is a text of its own.
        QCOMPARE(two, source2);
        QVERIFY2(one != source1, qPrintable(one));
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestTranslations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translations.moc"
