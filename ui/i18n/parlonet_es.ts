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
    <name>app::audio_devices</name>
    <message>
        <source>Sound device %1 is not present; using the system default.</source>
        <translation>El dispositivo de sonido %1 no está presente; se usa el predeterminado del sistema.</translation>
    </message>
    <message>
        <source>Sound device &quot;%1&quot; is now number %2 (was %3); using it.</source>
        <translation>El dispositivo de sonido &quot;%1&quot; es ahora el número %2 (era el %3); se usa ese.</translation>
    </message>
    <message>
        <source>Sound device &quot;%1&quot; is not present; using the system default.</source>
        <translation>El dispositivo de sonido &quot;%1&quot; no está presente; se usa el predeterminado del sistema.</translation>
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
    <name>ui::AudioPage</name>
    <message>
        <source>Input device</source>
        <translation>Dispositivo de entrada</translation>
    </message>
    <message>
        <source>Output device</source>
        <translation>Dispositivo de salida</translation>
    </message>
    <message>
        <source>System default</source>
        <translation>Predeterminado del sistema</translation>
    </message>
    <message>
        <source>Beep when the other station stops transmitting</source>
        <translation>Pitido cuando la otra estación deje de transmitir</translation>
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
    <name>ui::DemoLab</name>
    <message>
        <source>The demo network program %1 was not found. Build it with ./run.sh (it goes to build/tools/lab), or name it in the environment variable %2.</source>
        <translation>No se encontró el programa de la red de demostración %1. Se puede compilar con ./run.sh (queda en build/tools/lab) o indicarlo en la variable de entorno %2.</translation>
    </message>
    <message>
        <source>%1 The demo network said: %2</source>
        <translation>%1 La red de demostración dijo: %2</translation>
    </message>
    <message>
        <source>The demo network program %1 could not be started (%2).</source>
        <translation>No se pudo iniciar el programa de la red de demostración %1 (%2).</translation>
    </message>
    <message>
        <source>The demo network stopped before it was ready (exit status %1).</source>
        <translation>La red de demostración se detuvo antes de estar lista (código de salida %1).</translation>
    </message>
    <message>
        <source>The demo network did not get ready within %1 seconds.</source>
        <translation>La red de demostración no estuvo lista en %1 segundos.</translation>
    </message>
    <message>
        <source>it closed its output</source>
        <translation>cerró su salida</translation>
    </message>
    <message>
        <source>it was ended abruptly</source>
        <translation>se terminó de forma abrupta</translation>
    </message>
    <message>
        <source>exit status %1</source>
        <translation>código de salida %1</translation>
    </message>
</context>
<context>
    <name>ui::DemoSession</name>
    <message>
        <source>Demo network</source>
        <translation>Red de demostración</translation>
    </message>
    <message>
        <source>No temporary folder for the demo profile: %1</source>
        <translation>No hay carpeta temporal para el perfil de demostración: %1</translation>
    </message>
    <message>
        <source>demo network — nothing leaves this computer</source>
        <translation>red de demostración — nada sale de este ordenador</translation>
    </message>
    <message>
        <source>The demo network has stopped (%1). Nothing can be reached until parlonet --demo is started again.</source>
        <translation>La red de demostración se ha detenido (%1). No se puede llegar a nada hasta que se inicie de nuevo parlonet --demo.</translation>
    </message>
</context>
<context>
    <name>ui::DirectorySession</name>
    <message>
        <source>No public proxy accepted the connection: they are all busy right now, try again in a moment.</source>
        <translation>Ningún proxy público aceptó la conexión: ahora mismo están todos ocupados, inténtelo de nuevo en un momento.</translation>
    </message>
    <message>
        <source>The proxy %1 already has another session: refresh the list in Preferences and pick another one.</source>
        <translation>El proxy %1 ya tiene otra sesión: actualice la lista en Preferencias y elija otro.</translation>
    </message>
    <message>
        <source>The proxy %1 rejected the password.</source>
        <translation>El proxy %1 rechazó la contraseña.</translation>
    </message>
    <message>
        <source>Ports 5198/5199 are in use by another program: %1</source>
        <translation>Los puertos 5198/5199 están en uso por otro programa: %1</translation>
    </message>
    <message>
        <source>No public proxy accepted the connection: %1</source>
        <translation>Ningún proxy público aceptó la conexión: %1</translation>
    </message>
    <message>
        <source>Could not reach the proxy %1: %2</source>
        <translation>No se pudo contactar con el proxy %1: %2</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Conexión</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Desconectado</translation>
    </message>
    <message>
        <source>Set your callsign and password in Preferences</source>
        <translation>Indique su indicativo y su contraseña en Preferencias</translation>
    </message>
    <message>
        <source>Opening the connection…</source>
        <translation>Abriendo la conexión…</translation>
    </message>
    <message>
        <source>Trying proxy %1…</source>
        <translation>Probando el proxy %1…</translation>
    </message>
    <message>
        <source>[no public proxy available — trying a direct connection]</source>
        <translation>[no hay ningún proxy público disponible — se intenta una conexión directa]</translation>
    </message>
    <message>
        <source>Connecting to %1…</source>
        <translation>Conectando con %1…</translation>
    </message>
    <message>
        <source>Logged in — downloading station list… (%1)</source>
        <translation>Sesión iniciada — descargando la lista de estaciones… (%1)</translation>
    </message>
    <message>
        <source>Directory: %1 of %2 stations</source>
        <translation>Directorio: %1 de %2 estaciones</translation>
    </message>
    <message>
        <source>Could not connect to the directory.</source>
        <translation>No se pudo conectar con el directorio.</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>Error: %1</translation>
    </message>
    <message>
        <source>Login rejected: wrong callsign or password, or the account is blocked.</source>
        <translation>Inicio de sesión rechazado: indicativo o contraseña incorrectos, o la cuenta está bloqueada.</translation>
    </message>
    <message>
        <source>Refreshing station list…</source>
        <translation>Actualizando la lista de estaciones…</translation>
    </message>
    <message>
        <source>The connection through the proxy %1 was lost.</source>
        <translation>Se perdió la conexión a través del proxy %1.</translation>
    </message>
    <message>
        <source>Reconnecting in %1 s…</source>
        <translation>Reconectando en %1 s…</translation>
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
    <name>ui::GeneralPage</name>
    <message>
        <source>Language</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>Callsign</source>
        <translation>Indicativo</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Descripción</translation>
    </message>
    <message>
        <source>Network</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Servidor</translation>
    </message>
    <message>
        <source>Parlonet compatibility</source>
        <translation>Compatibilidad Parlonet</translation>
    </message>
    <message>
        <source>Tarvo (experimental)</source>
        <translation>Tarvo (experimental)</translation>
    </message>
    <message>
        <source>Tarvo is an experimental network similar to Parlonet, with its own registration: a Parlonet account does not work here. More information at %1.</source>
        <translation>Tarvo es una red experimental similar a Parlonet, con registro propio: una cuenta de Parlonet no sirve aquí. Más información en %1.</translation>
    </message>
    <message>
        <source>These are the credentials the Connect button uses: with them filled in it logs in to the directory without asking again.</source>
        <translation>Estas son las credenciales que usa el botón Conectar: con ellas rellenas entra en el directorio sin volver a preguntar.</translation>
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
    <name>ui::SettingsDialog</name>
    <message>
        <source>Preferences</source>
        <translation>Preferencias</translation>
    </message>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation>Proxy</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>APRS</source>
        <translation>APRS</translation>
    </message>
    <message>
        <source>Beacon</source>
        <translation>Baliza</translation>
    </message>
    <message>
        <source>eHamLog</source>
        <translation>eHamLog</translation>
    </message>
    <message>
        <source>Coming in a later version.</source>
        <translation>Llegará en una versión posterior.</translation>
    </message>
</context>
<context>
    <name>ui::StationsPanel</name>
    <message>
        <source>Stations</source>
        <translation>Estaciones</translation>
    </message>
    <message>
        <source>Callsign</source>
        <translation>Indicativo</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Descripción</translation>
    </message>
    <message>
        <source>Users</source>
        <translation>Usuarios</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Estado</translation>
    </message>
    <message>
        <source>Node</source>
        <translation>Nodo</translation>
    </message>
    <message>
        <source>Favorites</source>
        <translation>Favoritos</translation>
    </message>
    <message>
        <source>Conferences</source>
        <translation>Conferencias</translation>
    </message>
    <message>
        <source>Repeaters</source>
        <translation>Repetidores</translation>
    </message>
    <message>
        <source>Links</source>
        <translation>Enlaces</translation>
    </message>
    <message>
        <source>Filter by callsign or location…</source>
        <translation>Filtrar por indicativo o ubicación…</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Conectar</translation>
    </message>
    <message>
        <source>To see the stations and call them, open Preferences and enter your callsign and the password of your directory account, then press Connect.</source>
        <translation>Para ver las estaciones y llamarlas, abra Preferencias e introduzca su indicativo y la contraseña de su cuenta del directorio; después pulse Conectar.</translation>
    </message>
    <message>
        <source>To try the program without an account, start it with:
parlonet --demo</source>
        <translation>Para probar el programa sin cuenta, inícielo con:
parlonet --demo</translation>
    </message>
    <message>
        <source>Open Preferences</source>
        <translation>Abrir Preferencias</translation>
    </message>
    <message numerus="yes">
        <source>%n station(s)</source>
        <translation>
            <numerusform>%n estación</numerusform>
            <numerusform>%n estaciones</numerusform>
        </translation>
    </message>
    <message>
        <source>Connect to %1</source>
        <translation>Conectar con %1</translation>
    </message>
    <message>
        <source>Remove from favorites</source>
        <translation>Quitar de favoritos</translation>
    </message>
    <message>
        <source>Add to favorites</source>
        <translation>Añadir a favoritos</translation>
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
