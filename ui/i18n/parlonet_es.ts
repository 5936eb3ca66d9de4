<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>app::SecretStore</name>
    <message>
        <source>The system keyring is not available; passwords are kept for this session only.</source>
        <translation>El llavero del sistema no está disponible; las contraseñas se conservan solo durante esta sesión.</translation>
    </message>
</context>
<context>
    <name>ui::AprsChatPanel</name>
    <message>
        <source>APRS chat</source>
        <translation>Chat APRS</translation>
    </message>
</context>
<context>
    <name>ui::AprsPanel</name>
    <message>
        <source>APRS</source>
        <translation>APRS</translation>
    </message>
</context>
<context>
    <name>ui::ClockPanel</name>
    <message>
        <source>Clock</source>
        <translation>Reloj</translation>
    </message>
    <message>
        <source>LOCAL</source>
        <translation>LOCAL</translation>
    </message>
    <message>
        <source>UTC</source>
        <translation>UTC</translation>
    </message>
    <message>
        <source>Mon</source>
        <translation>Lun</translation>
    </message>
    <message>
        <source>Tue</source>
        <translation>Mar</translation>
    </message>
    <message>
        <source>Wed</source>
        <translation>Mié</translation>
    </message>
    <message>
        <source>Thu</source>
        <translation>Jue</translation>
    </message>
    <message>
        <source>Fri</source>
        <translation>Vie</translation>
    </message>
    <message>
        <source>Sat</source>
        <translation>Sáb</translation>
    </message>
    <message>
        <source>Sun</source>
        <translation>Dom</translation>
    </message>
</context>
<context>
    <name>ui::EhamlogPanel</name>
    <message>
        <source>eHamLog</source>
        <translation>eHamLog</translation>
    </message>
</context>
<context>
    <name>ui::HeardPanel</name>
    <message>
        <source>Last heard</source>
        <translation>Últimos escuchados</translation>
    </message>
</context>
<context>
    <name>ui::LevelsPanel</name>
    <message>
        <source>Levels</source>
        <translation>Niveles</translation>
    </message>
</context>
<context>
    <name>ui::LogPanel</name>
    <message>
        <source>Clear</source>
        <translation>Borrar</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Registro</translation>
    </message>
</context>
<context>
    <name>ui::LogbookPanel</name>
    <message>
        <source>Logbook</source>
        <translation>Libro de guardia</translation>
    </message>
</context>
<context>
    <name>ui::MainWindow</name>
    <message>
        <source>Disconnected</source>
        <translation>Desconectado</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Desconectar</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Conectar</translation>
    </message>
    <message>
        <source>Parlonet client made for amateur radio operators worldwide.</source>
        <translation>Cliente Parlonet hecho para radioaficionados de todo el mundo.</translation>
    </message>
    <message>
        <source>Built with Qt %1.</source>
        <translation>Hecho con Qt %1.</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Acerca de</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Archivo</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ver</translation>
    </message>
    <message>
        <source>&amp;Window</source>
        <translation>Ve&amp;ntana</translation>
    </message>
    <message>
        <source>&amp;Logbook</source>
        <translation>&amp;Libro de guardia</translation>
    </message>
    <message>
        <source>&amp;APRS</source>
        <translation>A&amp;PRS</translation>
    </message>
    <message>
        <source>e&amp;HamLog</source>
        <translation>e&amp;HamLog</translation>
    </message>
    <message>
        <source>&amp;Misc</source>
        <translation>&amp;Miscelánea</translation>
    </message>
    <message>
        <source>&amp;Language</source>
        <translation>&amp;Idioma</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>A&amp;yuda</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>Barra de herramientas</translation>
    </message>
    <message>
        <source>Status bar</source>
        <translation>Barra de estado</translation>
    </message>
    <message>
        <source>Dock all windows</source>
        <translation>Acoplar todas las ventanas</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Actualizar</translation>
    </message>
    <message>
        <source>Reload the station list now</source>
        <translation>Volver a cargar ahora la lista de estaciones</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>Preferencias…</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>Reset layout</source>
        <translation>Restablecer disposición</translation>
    </message>
    <message>
        <source>Test ports 5198/5199…</source>
        <translation>Probar puertos 5198/5199…</translation>
    </message>
    <message>
        <source>Check for updates…</source>
        <translation>Buscar actualizaciones…</translation>
    </message>
    <message>
        <source>APRS chat</source>
        <translation>Chat APRS</translation>
    </message>
    <message>
        <source>Send beacon now</source>
        <translation>Enviar baliza ahora</translation>
    </message>
    <message>
        <source>Publish activity…</source>
        <translation>Publicar actividad…</translation>
    </message>
    <message>
        <source>Refresh now</source>
        <translation>Actualizar ahora</translation>
    </message>
    <message>
        <source>Open eHamLog panel</source>
        <translation>Abrir panel de eHamLog</translation>
    </message>
    <message>
        <source>New database…</source>
        <translation>Nueva base de datos…</translation>
    </message>
    <message>
        <source>Open database…</source>
        <translation>Abrir base de datos…</translation>
    </message>
    <message>
        <source>Save a copy as…</source>
        <translation>Guardar una copia como…</translation>
    </message>
    <message>
        <source>Import ADIF…</source>
        <translation>Importar ADIF…</translation>
    </message>
    <message>
        <source>Export ADIF…</source>
        <translation>Exportar ADIF…</translation>
    </message>
    <message>
        <source>Delete all records…</source>
        <translation>Borrar todos los registros…</translation>
    </message>
    <message>
        <source>Open logbook panel</source>
        <translation>Abrir panel del libro de guardia</translation>
    </message>
</context>
<context>
    <name>ui::QsoPanel</name>
    <message>
        <source>QSO</source>
        <translation>QSO</translation>
    </message>
</context>
<context>
    <name>ui::StationsPanel</name>
    <message>
        <source>Stations</source>
        <translation>Estaciones</translation>
    </message>
</context>
<context>
    <name>ui::UpdateFlow</name>
    <message>
        <source>Update available</source>
        <translation>Actualización disponible</translation>
    </message>
    <message>
        <source>Version %1 is available; you have %2.</source>
        <translation>Está disponible la versión %1; tiene instalada la %2.</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Descargar</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Más tarde</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>Buscar actualizaciones</translation>
    </message>
    <message>
        <source>You are running the latest version (%1).</source>
        <translation>Ya tiene la versión más reciente (%1).</translation>
    </message>
    <message>
        <source>Could not check for updates: %1</source>
        <translation>No se pudo comprobar si hay actualizaciones: %1</translation>
    </message>
    <message>
        <source>Could not open a web browser. The new version can be downloaded from this address:</source>
        <translation>No se pudo abrir un navegador web. La nueva versión se puede descargar desde esta dirección:</translation>
    </message>
</context>
<context>
    <name>ui::VuMeter</name>
    <message>
        <source>TX</source>
        <translation>TX</translation>
    </message>
    <message>
        <source>RX</source>
        <translation>RX</translation>
    </message>
    <message>
        <source>PEAK</source>
        <translation>PICO</translation>
    </message>
</context>
<context>
    <name>ui::languages</name>
    <message>
        <source>Translation for &apos;%1&apos; is not available</source>
        <translation>No hay traducción disponible para &apos;%1&apos;</translation>
    </message>
</context>
<context>
    <name>ui::network_error</name>
    <message>
        <source>host not found</source>
        <translation>servidor no encontrado</translation>
    </message>
    <message>
        <source>connection refused</source>
        <translation>conexión rechazada</translation>
    </message>
    <message>
        <source>timed out</source>
        <translation>tiempo de espera agotado</translation>
    </message>
    <message>
        <source>secure connection failed</source>
        <translation>falló la conexión segura</translation>
    </message>
    <message>
        <source>answer too large</source>
        <translation>respuesta demasiado grande</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>cancelado</translation>
    </message>
    <message>
        <source>the server answered with an error</source>
        <translation>el servidor respondió con un error</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>error desconocido</translation>
    </message>
</context>
</TS>
