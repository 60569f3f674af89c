<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ActivityModel</name>
    <message numerus="yes">
        <source>%n bytes</source>
        <translation>
            <numerusform>%n byte</numerusform>
            <numerusform>%n bytes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Deleted %n items in %1 on the server</source>
        <translation>
            <numerusform>Deleted %n item in %1 on the server</numerusform>
            <numerusform>Deleted %n items in %1 on the server</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Deleted %n items in %1 in the local folder</source>
        <translation>
            <numerusform>Deleted %n item in %1 in the local folder</numerusform>
            <numerusform>Deleted %n items in %1 in the local folder</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Uploaded %n files to %1</source>
        <translation>
            <numerusform>Uploaded %n file to %1</numerusform>
            <numerusform>Uploaded %n files to %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Downloaded %n files to %1</source>
        <translation>
            <numerusform>Downloaded %n file to %1</numerusform>
            <numerusform>Downloaded %n files to %1</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>NetworkScannerWidget</name>
    <message numerus="yes">
        <source>Stopped after %1 of %2 addresses; %n servers found.</source>
        <translation>
            <numerusform>Stopped after %1 of %2 addresses; %n server found.</numerusform>
            <numerusform>Stopped after %1 of %2 addresses; %n servers found.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n servers found. Double-click one to open its management panel.</source>
        <translation>
            <numerusform>%n server found. Double-click it to open its management panel.</numerusform>
            <numerusform>%n servers found. Double-click one to open its management panel.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>NimbraApp</name>
    <message numerus="yes">
        <source>Synchronized files were removed. %n files that were not synchronized, or were changed since, were kept in %1.</source>
        <translation>
            <numerusform>Synchronized files were removed. %n file that was not synchronized, or was changed since, was kept in %1.</numerusform>
            <numerusform>Synchronized files were removed. %n files that were not synchronized, or were changed since, were kept in %1.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>NimbraSession</name>
    <message numerus="yes">
        <source>%n of the %1 synchronized items of %2 were deleted on one side. Nothing is deleted on the other side until you answer: Keep brings them back, Delete deletes them there too.</source>
        <translation>
            <numerusform>%n of the %1 synchronized items of %2 was deleted on one side. Nothing is deleted on the other side until you answer: Keep brings it back, Delete deletes it there too.</numerusform>
            <numerusform>%n of the %1 synchronized items of %2 were deleted on one side. Nothing is deleted on the other side until you answer: Keep brings them back, Delete deletes them there too.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n of the %1 synchronized items of %2 were deleted on one side. Open the connection window to keep or delete them.</source>
        <translation>
            <numerusform>%n of the %1 synchronized items of %2 was deleted on one side. Open the connection window to keep or delete it.</numerusform>
            <numerusform>%n of the %1 synchronized items of %2 were deleted on one side. Open the connection window to keep or delete them.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n folders are not watched for changes: the system&apos;s limit of watched folders (fs.inotify.max_user_watches) is reached. They are scanned every minute instead. To watch them all, raise the limit, for example with &quot;sudo sysctl fs.inotify.max_user_watches=524288&quot; (and the same line in /etc/sysctl.d/ to keep it).</source>
        <translation>
            <numerusform>%n folder is not watched for changes: the system&apos;s limit of watched folders (fs.inotify.max_user_watches) is reached. It is scanned every minute instead. To watch it, raise the limit, for example with &quot;sudo sysctl fs.inotify.max_user_watches=524288&quot; (and the same line in /etc/sysctl.d/ to keep it).</numerusform>
            <numerusform>%n folders are not watched for changes: the system&apos;s limit of watched folders (fs.inotify.max_user_watches) is reached. They are scanned every minute instead. To watch them all, raise the limit, for example with &quot;sudo sysctl fs.inotify.max_user_watches=524288&quot; (and the same line in /etc/sysctl.d/ to keep it).</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SyncStatusText</name>
    <message numerus="yes">
        <source>Synchronizing, %n files done</source>
        <translation>
            <numerusform>Synchronizing, %n file done</numerusform>
            <numerusform>Synchronizing, %n files done</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n files (still counting)</source>
        <translation>
            <numerusform>%1 of %n file (still counting)</numerusform>
            <numerusform>%1 of %n files (still counting)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n files</source>
        <translation>
            <numerusform>%1 of %n file</numerusform>
            <numerusform>%1 of %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
    </message>
</context>
</TS>
