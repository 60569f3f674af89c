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
</context>
<context>
    <name>ConnectionManager</name>
    <message>
        <source>The connection name &apos;%1&apos; cannot be used.</source>
        <translation>Der Verbindungsname „%1“ kann nicht verwendet werden.</translation>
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
        <source>Disconnecting...</source>
        <translation>Wird getrennt …</translation>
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
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation>Wird durchsucht …</translation>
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
        <source>The profile could not be stored.</source>
        <translation>Das Profil konnte nicht gespeichert werden.</translation>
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
</context>
<context>
    <name>OvpnConnector</name>
    <message>
        <source>The profile option &apos;%1&apos; is not allowed.</source>
        <translation>Die Profiloption „%1“ ist nicht erlaubt.</translation>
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
</context>
</TS>
