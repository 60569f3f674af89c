<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Company:
%COMPANY%
%ADDRESS1%
%ADDRESS2%

Support:
%SUPPORT%

Software version:
%VERSION%</source>
        <translation>Firma:
%COMPANY%
%ADDRESS1%
%ADDRESS2%

Support:
%SUPPORT%

Softwareversion:
%VERSION%</translation>
    </message>
    <message>
        <source>Copy diagnostics</source>
        <translation>Diagnose kopieren</translation>
    </message>
    <message>
        <source>Copies the version, the system and where the logs are, for a message to support</source>
        <translation>Kopiert Version, System und Ablageort der Protokolle für eine Nachricht an den Support</translation>
    </message>
    <message>
        <source>Build: %1</source>
        <translation>Build: %1</translation>
    </message>
    <message>
        <source>Licence: %1</source>
        <translation>Lizenz: %1</translation>
    </message>
    <message>
        <source>Connection logs: %1</source>
        <translation>Verbindungsprotokolle: %1</translation>
    </message>
    <message>
        <source>Crash reports: %1</source>
        <translation>Absturzberichte: %1</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Kopiert</translation>
    </message>
    <message>
        <source>Proprietary (all rights reserved)</source>
        <translation>Proprietär (alle Rechte vorbehalten)</translation>
    </message>
</context>
<context>
    <name>ActivityModel</name>
    <message>
        <source>%1 kB</source>
        <translation>%1 kB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>Uploaded %1</source>
        <translation>%1 hochgeladen</translation>
    </message>
    <message>
        <source>Downloaded %1</source>
        <translation>%1 heruntergeladen</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Deleted %1 on the server</source>
        <translation>%1 auf dem Server gelöscht</translation>
    </message>
    <message>
        <source>Deleted %1 in the local folder</source>
        <translation>%1 im lokalen Ordner gelöscht</translation>
    </message>
    <message>
        <source>Created the folder %1 on the server</source>
        <translation>Ordner %1 auf dem Server angelegt</translation>
    </message>
    <message>
        <source>Created the folder %1 in the local folder</source>
        <translation>Ordner %1 im lokalen Ordner angelegt</translation>
    </message>
    <message>
        <source>Moved %1 on the server</source>
        <translation>%1 auf dem Server verschoben</translation>
    </message>
    <message>
        <source>Moved %1 in the local folder</source>
        <translation>%1 im lokalen Ordner verschoben</translation>
    </message>
    <message>
        <source>Failed: %1: %2</source>
        <translation>Fehlgeschlagen: %1: %2</translation>
    </message>
    <message>
        <source>%1  %2</source>
        <translation>%1  %2</translation>
    </message>
    <message>
        <source>Waiting for your answer: %1</source>
        <translation>Wartet auf Ihre Antwort: %1</translation>
    </message>
    <message>
        <source>the top folder</source>
        <translation>/</translation>
    </message>
    <message numerus="yes">
        <source>%n bytes</source>
        <translation>
            <numerusform>%n Byte</numerusform>
            <numerusform>%n Byte</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Deleted %n items in %1 on the server</source>
        <translation>
            <numerusform>%n Eintrag in %1 auf dem Server gelöscht</numerusform>
            <numerusform>%n Einträge in %1 auf dem Server gelöscht</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Deleted %n items in %1 in the local folder</source>
        <translation>
            <numerusform>%n Eintrag in %1 im lokalen Ordner gelöscht</numerusform>
            <numerusform>%n Einträge in %1 im lokalen Ordner gelöscht</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Uploaded %n files to %1</source>
        <translation>
            <numerusform>%n Datei in %1 hochgeladen</numerusform>
            <numerusform>%n Dateien in %1 hochgeladen</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Downloaded %n files to %1</source>
        <translation>
            <numerusform>%n Datei in %1 heruntergeladen</numerusform>
            <numerusform>%n Dateien in %1 heruntergeladen</numerusform>
        </translation>
    </message>
    <message>
        <source>Your version is %1.</source>
        <translation>Ihre Fassung ist %1.</translation>
    </message>
    <message>
        <source>The server&apos;s version is %1.</source>
        <translation>Die Fassung des Servers ist %1.</translation>
    </message>
    <message>
        <source>The server&apos;s version of %1 was kept as %2</source>
        <translation>Die Fassung des Servers von %1 wurde als %2 behalten</translation>
    </message>
    <message>
        <source>Your version of %1 was kept as %2</source>
        <translation>Ihre Fassung von %1 wurde als %2 behalten</translation>
    </message>
</context>
<context>
    <name>ConnectionManager</name>
    <message>
        <source>The connection name &apos;%1&apos; cannot be used.</source>
        <translation>Der Verbindungsname „%1“ kann nicht verwendet werden.</translation>
    </message>
    <message>
        <source>The profile could not be stored.</source>
        <translation>Das Profil konnte nicht gespeichert werden.</translation>
    </message>
</context>
<context>
    <name>ConnectionWidget</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Server info</source>
        <translation>Serverinformationen</translation>
    </message>
    <message>
        <source>Server name:</source>
        <translation>Servername:</translation>
    </message>
    <message>
        <source>Server address:</source>
        <translation>Serveradresse:</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Ändern</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Local storage:</source>
        <translation>Lokaler Speicher:</translation>
    </message>
    <message>
        <source>Management:</source>
        <translation>Verwaltung:</translation>
    </message>
    <message>
        <source>Secure remote web access:</source>
        <translation>Sicherer Fernzugriff über das Web:</translation>
    </message>
    <message>
        <source>You have to switch on remote access on the management panel each time you&apos;d like to access your files through the web interface.</source>
        <translation>Schalten Sie den Fernzugriff in der Verwaltungsoberfläche jedes Mal ein, wenn Sie über die Weboberfläche auf Ihre Dateien zugreifen möchten.</translation>
    </message>
    <message>
        <source>Mail Service (IMAP or POP):</source>
        <translation>Maildienst (IMAP oder POP):</translation>
    </message>
    <message>
        <source>Tor proxy address:</source>
        <translation>Tor-Proxy-Adresse:</translation>
    </message>
    <message>
        <source>Webmail address:</source>
        <translation>Webmail-Adresse:</translation>
    </message>
    <message>
        <source>Connection log</source>
        <translation>Verbindungsprotokoll</translation>
    </message>
    <message>
        <source>Details &gt;&gt;</source>
        <translation>Details &gt;&gt;</translation>
    </message>
    <message>
        <source>Synchron</source>
        <translation>Abgleich</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Meldungen</translation>
    </message>
    <message>
        <source>Checking: %1</source>
        <translation>Prüfen: %1</translation>
    </message>
    <message>
        <source>Uploading: %1</source>
        <translation>Hochladen: %1</translation>
    </message>
    <message>
        <source>Downloading: %1</source>
        <translation>Herunterladen: %1</translation>
    </message>
    <message>
        <source>Delete: %1</source>
        <translation>Löschen: %1</translation>
    </message>
    <message>
        <source>Make folder: %1</source>
        <translation>Ordner anlegen: %1</translation>
    </message>
    <message>
        <source>Move: %1</source>
        <translation>Verschieben: %1</translation>
    </message>
    <message>
        <source>Local IP</source>
        <translation>Lokale IP</translation>
    </message>
    <message>
        <source>IP address:</source>
        <translation>IP-Adresse:</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>Behalten</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Activity</source>
        <translation>Aktivität</translation>
    </message>
    <message>
        <source>Open log file</source>
        <translation>Protokolldatei öffnen</translation>
    </message>
    <message>
        <source>The server&apos;s shares appear here once the connection is up.</source>
        <translation>Die Freigaben des Servers erscheinen hier, sobald die Verbindung steht.</translation>
    </message>
    <message>
        <source>The server&apos;s shares appear here after you log in to the server: press Start to log in.</source>
        <translation>Die Freigaben des Servers erscheinen hier, sobald Sie sich am Server angemeldet haben: Drücken Sie „Starten“, um sich anzumelden.</translation>
    </message>
    <message>
        <source>The server&apos;s shares appear here after a successful login to the server.</source>
        <translation>Die Freigaben des Servers erscheinen hier nach einer erfolgreichen Anmeldung am Server.</translation>
    </message>
    <message>
        <source>%1 is no longer synchronized. Its files in the local folder stay there, but changes no longer go to or come from the server.</source>
        <translation>%1 wird nicht mehr abgeglichen. Die Dateien im lokalen Ordner bleiben erhalten, aber Änderungen werden nicht mehr zum Server übertragen oder von dort übernommen.</translation>
    </message>
    <message>
        <source>Last error: %1</source>
        <translation>Letzter Fehler: %1</translation>
    </message>
    <message>
        <source>Bring the deleted items back from the other side</source>
        <translation>Die gelöschten Einträge von der anderen Seite zurückholen</translation>
    </message>
    <message>
        <source>Delete the items on the other side too</source>
        <translation>Die Einträge auch auf der anderen Seite löschen</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Wiederherstellen</translation>
    </message>
    <message>
        <source>Copy the local files back to the server</source>
        <translation>Die lokalen Dateien zurück auf den Server kopieren</translation>
    </message>
    <message>
        <source>Copy the server&apos;s files back into the local folder</source>
        <translation>Die Dateien des Servers zurück in den lokalen Ordner kopieren</translation>
    </message>
    <message>
        <source>Start over</source>
        <translation>Neu beginnen</translation>
    </message>
    <message>
        <source>Forget what was synchronized and synchronize again</source>
        <translation>Den bisherigen Abgleichsstand verwerfen und neu abgleichen</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an IP address or a host name. Leave the field empty to use the address the tunnel assigns.</source>
        <translation>„%1“ ist weder eine IP-Adresse noch ein Rechnername. Lassen Sie das Feld leer, um die vom Tunnel zugewiesene Adresse zu verwenden.</translation>
    </message>
    <message>
        <source>Log file</source>
        <translation>Protokolldatei</translation>
    </message>
    <message>
        <source>Nothing has been logged for this connection yet.</source>
        <translation>Für diese Verbindung wurde noch nichts protokolliert.</translation>
    </message>
    <message>
        <source>Not connected: the server&apos;s addresses appear here once the connection is up.</source>
        <translation>Nicht verbunden: Die Adressen des Servers erscheinen hier, sobald die Verbindung steht.</translation>
    </message>
    <message>
        <source>Details &lt;&lt;</source>
        <translation>Details &lt;&lt;</translation>
    </message>
</context>
<context>
    <name>ControlClient</name>
    <message>
        <source>NAME</source>
        <translation>NAME</translation>
    </message>
    <message>
        <source>TUNNEL</source>
        <translation>TUNNEL</translation>
    </message>
    <message>
        <source>SYNC</source>
        <translation>ABGLEICH</translation>
    </message>
    <message>
        <source>FOLDER</source>
        <translation>ORDNER</translation>
    </message>
    <message>
        <source>LAST ERROR</source>
        <translation>LETZTER FEHLER</translation>
    </message>
    <message>
        <source>Veltaro is not running (no D-Bus session bus: %1).</source>
        <translation>Veltaro läuft nicht (kein D-Bus-Sitzungsbus: %1).</translation>
    </message>
    <message>
        <source>Veltaro is not running.</source>
        <translation>Veltaro läuft nicht.</translation>
    </message>
    <message>
        <source>The running instance gave no answer.</source>
        <translation>Die laufende Instanz hat nicht geantwortet.</translation>
    </message>
</context>
<context>
    <name>ControlService</name>
    <message>
        <source>No connection is named &quot;%1&quot;.</source>
        <translation>Es gibt keine Verbindung namens „%1“.</translation>
    </message>
    <message>
        <source>The tunnel of &quot;%1&quot; is not up; connect it first.</source>
        <translation>Der Tunnel von „%1“ steht nicht; verbinden Sie zuerst.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a file.</source>
        <translation>„%1“ ist keine Datei.</translation>
    </message>
    <message>
        <source>A connection named &quot;%1&quot; exists already.</source>
        <translation>Eine Verbindung namens „%1“ gibt es bereits.</translation>
    </message>
    <message>
        <source>The server needs a login: enter user name and password in the connection&apos;s window.</source>
        <translation>Der Server verlangt eine Anmeldung: Geben Sie Benutzername und Passwort im Fenster der Verbindung ein.</translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <source>Login</source>
        <translation>Anmeldung</translation>
    </message>
    <message>
        <source>Please enter your user name and password to access %1</source>
        <translation>Bitte geben Sie Benutzername und Passwort für den Zugriff auf %1 ein</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <source>Save credentials</source>
        <translation>Zugangsdaten speichern</translation>
    </message>
    <message>
        <source>The password could not be saved: no secret store is available. It is kept until the program ends.</source>
        <translation>Das Passwort konnte nicht gespeichert werden: Es ist kein Schlüsselbund verfügbar. Es bleibt bis zum Programmende erhalten.</translation>
    </message>
    <message>
        <source>The server refused the user name or password.</source>
        <translation>Der Server hat Benutzername oder Passwort abgelehnt.</translation>
    </message>
    <message>
        <source>The password is kept in your desktop&apos;s keyring. If you have no keyring yet, the desktop now asks you to choose a password for a new one: it protects the passwords saved there.</source>
        <translation>Das Passwort wird im Schlüsselbund Ihrer Arbeitsumgebung gespeichert. Haben Sie noch keinen Schlüsselbund, fragt die Arbeitsumgebung jetzt nach einem Passwort für einen neuen: Es schützt die dort gespeicherten Passwörter.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Veltaro</source>
        <translation>Veltaro</translation>
    </message>
    <message>
        <source>Start minimized</source>
        <translation>Minimiert starten</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Set default</source>
        <translation>Als Standard</translation>
    </message>
    <message>
        <source>Unset default</source>
        <translation>Nicht mehr Standard</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>Network discovery</source>
        <translation>Netzwerksuche</translation>
    </message>
    <message>
        <source>Connection &apos;%1&apos; already exists.

Existing: %2
New: %3

Are you sure you want to overwrite it?</source>
        <translation>Die Verbindung „%1“ gibt es bereits.

Vorhanden: %2
Neu: %3

Möchten Sie sie wirklich überschreiben?</translation>
    </message>
    <message>
        <source>Do you want to delete original file?

It is recommended to delete the original config file for security reasons.</source>
        <translation>Möchten Sie die Originaldatei löschen?

Aus Sicherheitsgründen wird empfohlen, die ursprüngliche Konfigurationsdatei zu löschen.</translation>
    </message>
    <message>
        <source>Error deleting original file</source>
        <translation>Fehler beim Löschen der Originaldatei</translation>
    </message>
    <message>
        <source>Veltaro profiles (*.ovpn *.pvpn)</source>
        <translation>Veltaro-Profile (*.ovpn *.pvpn)</translation>
    </message>
    <message>
        <source>Import the profile your server gave you: press Import and choose its .ovpn or .pvpn file.</source>
        <translation>Importieren Sie das Profil, das Sie zu Ihrem Server erhalten haben: Klicken Sie auf „Importieren“ und wählen Sie die .ovpn- oder .pvpn-Datei.</translation>
    </message>
</context>
<context>
    <name>MsgBoxCustom</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>You hard disk is encrypted and it isn&apos;t attached.
Please open management panel
and attach your storage:
</source>
        <translation>Ihre Festplatte ist verschlüsselt und nicht eingebunden.
Bitte öffnen Sie die Verwaltungsoberfläche
und binden Sie Ihren Speicher ein:
</translation>
    </message>
    <message>
        <source>Your hard disk is not attached.
It can be a hardware failure, please contact support,
or you can try to log in to the management panel:
</source>
        <translation>Ihre Festplatte ist nicht eingebunden.
Das kann ein Hardwarefehler sein. Bitte wenden Sie sich an den Support
oder melden Sie sich an der Verwaltungsoberfläche an:
</translation>
    </message>
</context>
<context>
    <name>NetworkDiscoveryModel</name>
    <message>
        <source>Host</source>
        <translation>Rechner</translation>
    </message>
</context>
<context>
    <name>NetworkScannerWidget</name>
    <message>
        <source>Network discovery</source>
        <translation>Netzwerksuche</translation>
    </message>
    <message>
        <source>...</source>
        <translation>…</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>No server answered on the local networks.</source>
        <translation>Kein Server hat in den lokalen Netzen geantwortet.</translation>
    </message>
    <message>
        <source>No web browser could be started to open %1. The address has been copied: paste it into a web browser.</source>
        <translation>Es konnte kein Webbrowser gestartet werden, um %1 zu öffnen. Die Adresse wurde kopiert: Fügen Sie sie in einen Webbrowser ein.</translation>
    </message>
    <message>
        <source>Looking for servers: %1 of %2 addresses checked, %3 found.</source>
        <translation>Suche nach Servern: %1 von %2 Adressen geprüft, %3 gefunden.</translation>
    </message>
    <message numerus="yes">
        <source>Stopped after %1 of %2 addresses; %n servers found.</source>
        <translation>
            <numerusform>Nach %1 von %2 Adressen angehalten; %n Server gefunden.</numerusform>
            <numerusform>Nach %1 von %2 Adressen angehalten; %n Server gefunden.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n servers found. Double-click one to open its management panel.</source>
        <translation>
            <numerusform>%n Server gefunden. Doppelklicken Sie ihn, um seine Verwaltungsseite zu öffnen.</numerusform>
            <numerusform>%n Server gefunden. Doppelklicken Sie einen, um seine Verwaltungsseite zu öffnen.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>NimbraApp</name>
    <message>
        <source>&amp;Connections</source>
        <translation>&amp;Verbindungen</translation>
    </message>
    <message>
        <source>&amp;Network discovery</source>
        <translation>&amp;Netzwerksuche</translation>
    </message>
    <message>
        <source>&amp;Clear configuration</source>
        <translation>Konfiguration &amp;zurücksetzen</translation>
    </message>
    <message>
        <source>&amp;Settings</source>
        <translation>&amp;Einstellungen</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;Über</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Open storage</source>
        <translation>Speicher öffnen</translation>
    </message>
    <message>
        <source>Clear configurations</source>
        <translation>Konfigurationen zurücksetzen</translation>
    </message>
    <message>
        <source>Do you really want to remove all your configurations?</source>
        <translation>Möchten Sie wirklich alle Ihre Konfigurationen entfernen?</translation>
    </message>
    <message>
        <source>Clear files</source>
        <translation>Dateien entfernen</translation>
    </message>
    <message>
        <source>Do you want to remove your synchronized files also?</source>
        <translation>Möchten Sie auch Ihre abgeglichenen Dateien entfernen?</translation>
    </message>
    <message>
        <source>Error removing files</source>
        <translation>Fehler beim Entfernen der Dateien</translation>
    </message>
    <message>
        <source>Connection established</source>
        <translation>Verbindung hergestellt</translation>
    </message>
    <message>
        <source>Do you want to synchronize files automatically or browse them remotely?</source>
        <translation>Möchten Sie die Dateien automatisch abgleichen oder auf dem Server durchsuchen?</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>Abgleichen</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Durchsuchen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Do you want to import &apos;%1&apos; file?</source>
        <translation>Möchten Sie die Datei „%1“ importieren?</translation>
    </message>
    <message numerus="yes">
        <source>Synchronized files were removed. %n files that were not synchronized, or were changed since, were kept in %1.</source>
        <translation>
            <numerusform>Die abgeglichenen Dateien wurden entfernt. %n Datei, die nicht abgeglichen oder seitdem geändert wurde, blieb in %1 erhalten.</numerusform>
            <numerusform>Die abgeglichenen Dateien wurden entfernt. %n Dateien, die nicht abgeglichen oder seitdem geändert wurden, blieben in %1 erhalten.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>NimbraFileListDelegate</name>
    <message>
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
</context>
<context>
    <name>NimbraFileListModel</name>
    <message>
        <source>Connection</source>
        <translation>Verbindung</translation>
    </message>
</context>
<context>
    <name>NimbraSession</name>
    <message>
        <source>The password for %1 could not be saved: %2. It is kept until the program ends.</source>
        <translation>Das Passwort für %1 konnte nicht gespeichert werden: %2. Es bleibt bis zum Programmende erhalten.</translation>
    </message>
    <message>
        <source>Both copies of %1 were changed; the other one is kept as %2.</source>
        <translation>Beide Fassungen von %1 wurden geändert; die andere bleibt als %2 erhalten.</translation>
    </message>
    <message>
        <source>The deleted items of %1 are deleted on the other side too.</source>
        <translation>Die gelöschten Einträge von %1 werden auch auf der anderen Seite gelöscht.</translation>
    </message>
    <message>
        <source>The deleted items of %1 are brought back.</source>
        <translation>Die gelöschten Einträge von %1 werden zurückgeholt.</translation>
    </message>
    <message>
        <source>The folder of %1 on the server is not the one synchronized before: it was replaced or is not mounted. %1 is paused and nothing is deleted. Restore copies the local files back to the server; Start over forgets what was synchronized and synchronizes again. Neither deletes anything.</source>
        <translation>Der Ordner von %1 auf dem Server ist nicht mehr der bisher abgeglichene: Er wurde ersetzt oder ist nicht eingebunden. %1 ist angehalten, und nichts wird gelöscht. „Wiederherstellen“ kopiert die lokalen Dateien zurück auf den Server; „Neu beginnen“ verwirft den bisherigen Abgleichsstand und gleicht neu ab. Beides löscht nichts.</translation>
    </message>
    <message>
        <source>The local folder of %1 is not the one synchronized before: it was replaced or is not mounted. %1 is paused and nothing is deleted. Restore copies the server&apos;s files back into it; Start over forgets what was synchronized and synchronizes again. Neither deletes anything.</source>
        <translation>Der lokale Ordner von %1 ist nicht mehr der bisher abgeglichene: Er wurde ersetzt oder ist nicht eingebunden. %1 ist angehalten, und nichts wird gelöscht. „Wiederherstellen“ kopiert die Dateien des Servers in ihn zurück; „Neu beginnen“ verwirft den bisherigen Abgleichsstand und gleicht neu ab. Beides löscht nichts.</translation>
    </message>
    <message>
        <source>%1 is paused: its folder on the server was replaced or is not mounted. Open the connection window to choose what to do.</source>
        <translation>%1 ist angehalten: Der Ordner auf dem Server wurde ersetzt oder ist nicht eingebunden. Öffnen Sie das Verbindungsfenster, um zu entscheiden, wie es weitergeht.</translation>
    </message>
    <message>
        <source>%1 is paused: its local folder was replaced or is not mounted. Open the connection window to choose what to do.</source>
        <translation>%1 ist angehalten: Der lokale Ordner wurde ersetzt oder ist nicht eingebunden. Öffnen Sie das Verbindungsfenster, um zu entscheiden, wie es weitergeht.</translation>
    </message>
    <message>
        <source>%1 starts over from what both sides hold.</source>
        <translation>%1 beginnt neu mit dem, was beide Seiten enthalten.</translation>
    </message>
    <message>
        <source>%1 is restored from the other side.</source>
        <translation>%1 wird von der anderen Seite wiederhergestellt.</translation>
    </message>
    <message>
        <source>The server&apos;s network information has no storage status; synchronization starts without the storage check.</source>
        <translation>Die Netzwerkinformationen des Servers enthalten keinen Speicherstatus; der Abgleich startet ohne die Speicherprüfung.</translation>
    </message>
    <message>
        <source>The storage status could not be read (%1); synchronization was not started.</source>
        <translation>Der Speicherstatus konnte nicht gelesen werden (%1); der Abgleich wurde nicht gestartet.</translation>
    </message>
    <message numerus="yes">
        <source>%n of the %1 synchronized items of %2 were deleted on one side. Nothing is deleted on the other side until you answer: Keep brings them back, Delete deletes them there too.</source>
        <translation>
            <numerusform>%n der %1 abgeglichenen Einträge von %2 wurde auf einer Seite gelöscht. Auf der anderen Seite wird nichts gelöscht, bis Sie antworten: „Behalten“ holt ihn zurück, „Löschen“ löscht ihn auch dort.</numerusform>
            <numerusform>%n der %1 abgeglichenen Einträge von %2 wurden auf einer Seite gelöscht. Auf der anderen Seite wird nichts gelöscht, bis Sie antworten: „Behalten“ holt sie zurück, „Löschen“ löscht sie auch dort.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n of the %1 synchronized items of %2 were deleted on one side. Open the connection window to keep or delete them.</source>
        <translation>
            <numerusform>%n der %1 abgeglichenen Einträge von %2 wurde auf einer Seite gelöscht. Öffnen Sie das Verbindungsfenster, um ihn zu behalten oder zu löschen.</numerusform>
            <numerusform>%n der %1 abgeglichenen Einträge von %2 wurden auf einer Seite gelöscht. Öffnen Sie das Verbindungsfenster, um sie zu behalten oder zu löschen.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n folders are not watched for changes: the system&apos;s limit of watched folders (fs.inotify.max_user_watches) is reached. They are scanned every minute instead. To watch them all, raise the limit, for example with &quot;sudo sysctl fs.inotify.max_user_watches=524288&quot; (and the same line in /etc/sysctl.d/ to keep it).</source>
        <translation>
            <numerusform>%n Ordner wird nicht auf Änderungen überwacht: Die Systemgrenze für überwachte Ordner (fs.inotify.max_user_watches) ist erreicht. Er wird stattdessen jede Minute durchsucht. Um ihn zu überwachen, erhöhen Sie die Grenze, zum Beispiel mit „sudo sysctl fs.inotify.max_user_watches=524288“ (und derselben Zeile in /etc/sysctl.d/, damit sie erhalten bleibt).</numerusform>
            <numerusform>%n Ordner werden nicht auf Änderungen überwacht: Die Systemgrenze für überwachte Ordner (fs.inotify.max_user_watches) ist erreicht. Sie werden stattdessen jede Minute durchsucht. Um alle zu überwachen, erhöhen Sie die Grenze, zum Beispiel mit „sudo sysctl fs.inotify.max_user_watches=524288“ (und derselben Zeile in /etc/sysctl.d/, damit sie erhalten bleibt).</numerusform>
        </translation>
    </message>
    <message>
        <source>cannot be written on the server: the server&apos;s disk is full</source>
        <translation>kann auf dem Server nicht geschrieben werden: der Datenträger des Servers ist voll</translation>
    </message>
    <message>
        <source>%1 cannot be written on the server: the server&apos;s disk is full</source>
        <translation>%1 kann auf dem Server nicht geschrieben werden: der Datenträger des Servers ist voll</translation>
    </message>
    <message>
        <source>cannot be written on the server: access denied</source>
        <translation>kann auf dem Server nicht geschrieben werden: Zugriff verweigert</translation>
    </message>
    <message>
        <source>%1 cannot be written on the server: access denied</source>
        <translation>%1 kann auf dem Server nicht geschrieben werden: Zugriff verweigert</translation>
    </message>
    <message>
        <source>not synchronized: its name is not valid UTF-8 text</source>
        <translation>nicht synchronisiert: sein Name ist kein gültiger UTF-8-Text</translation>
    </message>
    <message>
        <source>%1 is not synchronized: its name is not valid UTF-8 text, which the server cannot hold. Rename it.</source>
        <translation>%1 wird nicht synchronisiert: sein Name ist kein gültiger UTF-8-Text, so kann der Server ihn nicht speichern. Benennen Sie es um.</translation>
    </message>
    <message>
        <source>not synchronized: its name holds a character the server does not allow</source>
        <translation>nicht synchronisiert: sein Name enthält ein Zeichen, das der Server nicht erlaubt</translation>
    </message>
    <message>
        <source>%1 is not synchronized: the server does not allow the characters \ : * ? &quot; &lt; &gt; | or control characters in names. Rename it.</source>
        <translation>%1 wird nicht synchronisiert: der Server erlaubt die Zeichen \ : * ? " &lt; &gt; | und Steuerzeichen nicht in Namen. Benennen Sie es um.</translation>
    </message>
    <message>
        <source>not synchronized: the server cannot tell it apart from %1</source>
        <translation>nicht synchronisiert: der Server kann es nicht von %1 unterscheiden</translation>
    </message>
    <message>
        <source>%1 is not synchronized: the server cannot tell it apart from %2 (names that differ only in upper and lower case). Rename one of them.</source>
        <translation>%1 wird nicht synchronisiert: der Server kann es nicht von %2 unterscheiden (Namen, die sich nur in Groß- und Kleinschreibung unterscheiden). Benennen Sie eines davon um.</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Launch on startup</source>
        <translation>Bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>Storage path</source>
        <translation>Speicherort</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Ändern</translation>
    </message>
    <message>
        <source>Autostart</source>
        <translation>Autostart</translation>
    </message>
    <message>
        <source>Start minimized (in the tray only)</source>
        <translation>Minimiert starten (nur im Infobereich)</translation>
    </message>
</context>
<context>
    <name>OvpnConnector</name>
    <message>
        <source>The server asked to change this computer&apos;s network settings; that was ignored: %1</source>
        <translation>Der Server wollte die Netzwerkeinstellungen dieses Computers ändern; das wurde ignoriert: %1</translation>
    </message>
</context>
<context>
    <name>ProfileCheck</name>
    <message>
        <source>it is not a text file</source>
        <translation>sie ist keine Textdatei</translation>
    </message>
    <message>
        <source>the file is too large for a profile</source>
        <translation>die Datei ist zu groß für ein Profil</translation>
    </message>
    <message>
        <source>line %1 is longer than openvpn reads</source>
        <translation>Zeile %1 ist länger, als openvpn sie liest</translation>
    </message>
    <message>
        <source>line %1 cannot be read (a quote is not closed or a backslash stands alone)</source>
        <translation>Zeile %1 kann nicht gelesen werden (ein Anführungszeichen ist nicht geschlossen oder ein Backslash steht allein)</translation>
    </message>
    <message>
        <source>the block &lt;%1&gt; has no end tag &lt;/%1&gt;</source>
        <translation>dem Block &lt;%1&gt; fehlt das Ende &lt;/%1&gt;</translation>
    </message>
    <message>
        <source>the option &quot;%1&quot; is not allowed</source>
        <translation>die Option „%1“ ist nicht erlaubt</translation>
    </message>
    <message>
        <source>the option &quot;%1&quot; names the file &quot;%2&quot;, which is not allowed</source>
        <translation>die Option „%1“ nennt die Datei „%2“, das ist nicht erlaubt</translation>
    </message>
    <message>
        <source>the key material of the option &quot;%1&quot; is not valid</source>
        <translation>das Schlüsselmaterial der Option „%1“ ist ungültig</translation>
    </message>
    <message>
        <source>the option &quot;%1&quot; names the file &quot;%2&quot;, which is not beside the profile</source>
        <translation>die Option „%1“ nennt die Datei „%2“, die nicht neben dem Profil liegt</translation>
    </message>
    <message>
        <source>the file &quot;%2&quot; that the option &quot;%1&quot; names cannot be read</source>
        <translation>die Datei „%2“, die die Option „%1“ nennt, kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>The profile %1 cannot be used: %2</source>
        <translation>Das Profil %1 kann nicht verwendet werden: %2</translation>
    </message>
</context>
<context>
    <name>ProfileImport</name>
    <message>
        <source>the file cannot be read</source>
        <translation>die Datei kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>the file is empty</source>
        <translation>die Datei ist leer</translation>
    </message>
    <message>
        <source>it names no server (the option &quot;remote&quot; is missing)</source>
        <translation>sie nennt keinen Server (die Option „remote“ fehlt)</translation>
    </message>
    <message>
        <source>it names no tunnel device (the option &quot;dev&quot; is missing)</source>
        <translation>sie nennt kein Tunnelgerät (die Option „dev“ fehlt)</translation>
    </message>
    <message>
        <source>its sections cannot be stored as they are</source>
        <translation>seine Abschnitte können nicht unverändert gespeichert werden</translation>
    </message>
</context>
<context>
    <name>RunOptions</name>
    <message>
        <source>Try &quot;veltaro --help&quot;.</source>
        <translation>Siehe „veltaro --help“.</translation>
    </message>
    <message>
        <source>Use DIR as the storage folder (stored in the settings) instead of asking for it.</source>
        <translation>DIR als Speicherordner verwenden (in den Einstellungen gespeichert), statt danach zu fragen.</translation>
    </message>
    <message>
        <source>Show the connections of the running instance and exit.</source>
        <translation>Die Verbindungen der laufenden Instanz zeigen und beenden.</translation>
    </message>
    <message>
        <source>With --status: print JSON.</source>
        <translation>Mit --status: JSON ausgeben.</translation>
    </message>
    <message>
        <source>Bring the tunnel of connection NAME up.</source>
        <translation>Den Tunnel der Verbindung NAME aufbauen.</translation>
    </message>
    <message>
        <source>Take the tunnel of connection NAME down.</source>
        <translation>Den Tunnel der Verbindung NAME abbauen.</translation>
    </message>
    <message>
        <source>Start synchronizing connection NAME.</source>
        <translation>Den Abgleich der Verbindung NAME starten.</translation>
    </message>
    <message>
        <source>Stop synchronizing connection NAME.</source>
        <translation>Den Abgleich der Verbindung NAME anhalten.</translation>
    </message>
    <message>
        <source>Veltaro keeps folders in sync with your storage server through its own VPN tunnel.
The options that name a connection talk to the running instance and exit.</source>
        <translation>Veltaro gleicht Ordner über einen eigenen VPN-Tunnel mit Ihrem Speicherserver ab.
Die Optionen, die eine Verbindung nennen, sprechen mit der laufenden Instanz und beenden sich.</translation>
    </message>
    <message>
        <source>A connection profile (.ovpn, .pvpn) to import, or &quot;-conf&quot; to show the connections window.</source>
        <translation>Ein Verbindungsprofil (.ovpn, .pvpn) zum Importieren oder „-conf“, um das Verbindungsfenster zu zeigen.</translation>
    </message>
    <message>
        <source>Only one file can be given.</source>
        <translation>Es kann nur eine Datei angegeben werden.</translation>
    </message>
    <message>
        <source>--storage-folder needs a folder.</source>
        <translation>--storage-folder braucht einen Ordner.</translation>
    </message>
    <message>
        <source>Give only one of --status, --connect, --disconnect, --sync and --stop-sync.</source>
        <translation>Geben Sie nur eine der Optionen --status, --connect, --disconnect, --sync und --stop-sync an.</translation>
    </message>
    <message>
        <source>A control option cannot be combined with a file or --storage-folder.</source>
        <translation>Eine Steueroption lässt sich nicht mit einer Datei oder --storage-folder verbinden.</translation>
    </message>
    <message>
        <source>--json goes with --status only.</source>
        <translation>--json gibt es nur zusammen mit --status.</translation>
    </message>
    <message>
        <source>The connection name is empty.</source>
        <translation>Der Verbindungsname ist leer.</translation>
    </message>
</context>
<context>
    <name>ShareTreeModel</name>
    <message>
        <source>Synchronized with the local folder.</source>
        <translation>Wird mit dem lokalen Ordner abgeglichen.</translation>
    </message>
    <message>
        <source>Partly synchronized: some folders inside are not.</source>
        <translation>Teilweise abgeglichen: Einige Ordner darin werden nicht abgeglichen.</translation>
    </message>
    <message>
        <source>Not synchronized. Files of it already in the local folder stay there but no longer follow the server.</source>
        <translation>Nicht abgeglichen. Dateien daraus, die schon im lokalen Ordner liegen, bleiben dort, folgen aber nicht mehr dem Server.</translation>
    </message>
</context>
<context>
    <name>StateWords</name>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Wird verbunden …</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>Wird getrennt …</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation>Wird durchsucht …</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>Wird geprüft …</translation>
    </message>
    <message>
        <source>Synchronizing</source>
        <translation>Abgleich läuft</translation>
    </message>
    <message>
        <source>Waiting for your answer</source>
        <translation>Wartet auf Ihre Antwort</translation>
    </message>
</context>
<context>
    <name>StorageFolder</name>
    <message>
        <source>Sync folder</source>
        <translation>Abgleichsordner</translation>
    </message>
    <message>
        <source>Please choose folder where to synchronize your files</source>
        <translation>Bitte wählen Sie den Ordner, in dem Ihre Dateien abgeglichen werden</translation>
    </message>
    <message>
        <source>Veltaro sync folder</source>
        <translation>Veltaro-Abgleichsordner</translation>
    </message>
    <message>
        <source>Use this folder</source>
        <translation>Diesen Ordner verwenden</translation>
    </message>
</context>
<context>
    <name>SyncStatusText</name>
    <message>
        <source>Error: %1</source>
        <translation>Fehler: %1</translation>
    </message>
    <message>
        <source>Synchronizing %1 of %2</source>
        <translation>Abgleich: %1 von %2</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Veltaro: no connection open</source>
        <translation>Veltaro: keine Verbindung offen</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 Std. %2 Min.</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 Min.</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>noch %1</translation>
    </message>
    <message>
        <source>Synchronizing %1 of %2+</source>
        <translation>Abgleich: %1 von %2+</translation>
    </message>
    <message>
        <source>still counting</source>
        <translation>Zählung läuft</translation>
    </message>
    <message numerus="yes">
        <source>Synchronizing, %n files done</source>
        <translation>
            <numerusform>Abgleich läuft, %n Datei erledigt</numerusform>
            <numerusform>Abgleich läuft, %n Dateien erledigt</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n files (still counting)</source>
        <translation>
            <numerusform>%1 von %n Datei (Zählung läuft)</numerusform>
            <numerusform>%1 von %n Dateien (Zählung läuft)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n files</source>
        <translation>
            <numerusform>%1 von %n Datei</numerusform>
            <numerusform>%1 von %n Dateien</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files</source>
        <translation>
            <numerusform>%n Datei</numerusform>
            <numerusform>%n Dateien</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>VPNConnector</name>
    <message>
        <source>no answer within %1 seconds</source>
        <translation>keine Antwort innerhalb von %1 Sekunden</translation>
    </message>
    <message>
        <source>the answer is larger than %1 KiB</source>
        <translation>die Antwort ist größer als %1 KiB</translation>
    </message>
    <message>
        <source>the answer holds no entries</source>
        <translation>die Antwort enthält keine Einträge</translation>
    </message>
    <message>
        <source>Network information could not be read: %1</source>
        <translation>Die Netzwerkinformationen konnten nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>the answer is compressed (%1)</source>
        <translation>die Antwort ist komprimiert (%1)</translation>
    </message>
</context>
</TS>
