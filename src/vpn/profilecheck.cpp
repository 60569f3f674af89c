#include "profilecheck.h"

QString ProfileCheck::problem(const QByteArray& config)
{
    CanonicalProfile canonical;
    ProfileProblem why;
    if (CanonicalProfile::write(config.toStdString(), &canonical, &why))
        return QString();
    return describe(why);
}

QString ProfileCheck::describe(const ProfileProblem& problem)
{
    const QString subject = QString::fromStdString(problem.subject);
    const QString detail = QString::fromStdString(problem.detail);
    switch (problem.kind) {
    case ProfileProblem::None:
        break;
    case ProfileProblem::NotText:
        return tr("it is not a text file");
    case ProfileProblem::TooLarge:
        return tr("the file is too large for a profile");
    case ProfileProblem::LineTooLong:
        return tr("line %1 is longer than openvpn reads").arg(problem.line);
    case ProfileProblem::BadLine:
        return tr("line %1 cannot be read (a quote is not closed or a backslash stands alone)").arg(problem.line);
    case ProfileProblem::MissingEndTag:
        return tr("the block <%1> has no end tag </%1>").arg(subject);
    case ProfileProblem::OptionNotAllowed:
        return tr("the option \"%1\" is not allowed").arg(subject);
    case ProfileProblem::NamesFile:
        return tr("the option \"%1\" names the file \"%2\", which is not allowed").arg(subject, detail);
    case ProfileProblem::BadKeyMaterial:
        return tr("the key material of the option \"%1\" is not valid").arg(subject);
    case ProfileProblem::FileOutsideFolder:
        return tr("the option \"%1\" names the file \"%2\", which is not beside the profile").arg(subject, detail);
    case ProfileProblem::FileUnreadable:
        return tr("the file \"%2\" that the option \"%1\" names cannot be read").arg(subject, detail);
    }
    return QString();
}

QString ProfileCheck::refusal(const QString& profileName, const QString& reason)
{
    return tr("The profile %1 cannot be used: %2").arg(profileName, reason);
}
