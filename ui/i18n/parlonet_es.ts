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
    <name>ui::CallNotice</name>
    <message>
        <source>%1 is calling you</source>
        <translation>%1 le está llamando</translation>
    </message>
    <message>
        <source>Incoming call</source>
        <translation>Llamada entrante</translation>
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
    <message>
        <source>Callsign</source>
        <translation>Indicativo</translation>
    </message>
    <message>
        <source>Conference</source>
        <translation>Conferencia</translation>
    </message>
    <message>
        <source>Node</source>
        <translation>Nodo</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Date (UTC)</source>
        <translation>Fecha (UTC)</translation>
    </message>
    <message>
        <source>Time (UTC)</source>
        <translation>Hora (UTC)</translation>
    </message>
    <message>
        <source>Filter…</source>
        <translation>Filtrar…</translation>
    </message>
    <message>
        <source>Add to logbook</source>
        <translation>Añadir al libro de guardia</translation>
    </message>
    <message>
        <source>Parlonet QSO</source>
        <translation>QSO Parlonet</translation>
    </message>
    <message>
        <source>Parlonet QSO — node %1</source>
        <translation>QSO Parlonet — nodo %1</translation>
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
    <message>
        <source>Date (UTC)</source>
        <translation>Fecha (UTC)</translation>
    </message>
    <message>
        <source>Time (UTC)</source>
        <translation>Hora (UTC)</translation>
    </message>
    <message>
        <source>Callsign</source>
        <translation>Indicativo</translation>
    </message>
    <message>
        <source>Band</source>
        <translation>Banda</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Modo</translation>
    </message>
    <message>
        <source>RST S</source>
        <translation>RST E</translation>
    </message>
    <message>
        <source>RST R</source>
        <translation>RST R</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>QTH</source>
        <translation>QTH</translation>
    </message>
    <message>
        <source>Grid</source>
        <translation>Locator</translation>
    </message>
    <message>
        <source>Freq</source>
        <translation>Frec.</translation>
    </message>
    <message>
        <source>QSL</source>
        <translation>QSL</translation>
    </message>
    <message>
        <source>Comment</source>
        <translation>Comentario</translation>
    </message>
    <message>
        <source>Filter by callsign…</source>
        <translation>Filtrar por indicativo…</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Añadir</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Editar</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Import ADIF</source>
        <translation>Importar ADIF</translation>
    </message>
    <message>
        <source>Load QSOs from an ADIF file</source>
        <translation>Cargar QSO desde un archivo ADIF</translation>
    </message>
    <message>
        <source>Export ADIF</source>
        <translation>Exportar ADIF</translation>
    </message>
    <message>
        <source>Save the log as an ADIF file</source>
        <translation>Guardar el libro de guardia como archivo ADIF</translation>
    </message>
    <message>
        <source>Cannot open %1:
%2</source>
        <translation>No se puede abrir %1:
%2</translation>
    </message>
    <message>
        <source>New logbook database</source>
        <translation>Nueva base de datos del libro de guardia</translation>
    </message>
    <message>
        <source>Cannot save %1:
%2</source>
        <translation>No se puede guardar %1:
%2</translation>
    </message>
    <message>
        <source>Open logbook database</source>
        <translation>Abrir base de datos del libro de guardia</translation>
    </message>
    <message>
        <source>Save logbook as</source>
        <translation>Guardar el libro de guardia como</translation>
    </message>
    <message>
        <source>Cannot read %1:
%2</source>
        <translation>No se puede leer %1:
%2</translation>
    </message>
    <message>
        <source>%1 QSOs imported.</source>
        <translation>%1 QSO importados.</translation>
    </message>
    <message>
        <source>%1 QSOs exported to %2</source>
        <translation>%1 QSO exportados a %2</translation>
    </message>
    <message>
        <source>Delete all %1 QSOs from this database?
This cannot be undone.</source>
        <translation>¿Desea eliminar los %1 QSO de esta base de datos?
Esta acción no se puede deshacer.</translation>
    </message>
    <message>
        <source>no database</source>
        <translation>sin base de datos</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Todos los archivos (*)</translation>
    </message>
    <message>
        <source>This is the open logbook database.</source>
        <translation>Es la base de datos del libro de guardia abierto.</translation>
    </message>
    <message>
        <source>The last changes could not be saved to %1:
%2

Discard them?</source>
        <translation>Los últimos cambios no se pudieron guardar en %1:
%2

¿Desea descartarlos?</translation>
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
    <name>ui::QsoEntryDialog</name>
    <message>
        <source>Log entry</source>
        <translation>Entrada del libro de guardia</translation>
    </message>
    <message>
        <source>Date (UTC)</source>
        <translation>Fecha (UTC)</translation>
    </message>
    <message>
        <source>Time (UTC)</source>
        <translation>Hora (UTC)</translation>
    </message>
    <message>
        <source>Callsign</source>
        <translation>Indicativo</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>QTH</source>
        <translation>QTH</translation>
    </message>
    <message>
        <source>Grid</source>
        <translation>Locator</translation>
    </message>
    <message>
        <source>Band</source>
        <translation>Banda</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Modo</translation>
    </message>
    <message>
        <source>RST sent</source>
        <translation>RST enviado</translation>
    </message>
    <message>
        <source>RST rcvd</source>
        <translation>RST recibido</translation>
    </message>
    <message>
        <source>Freq (MHz)</source>
        <translation>Frec. (MHz)</translation>
    </message>
    <message>
        <source>QSL</source>
        <translation>QSL</translation>
    </message>
    <message>
        <source>Comment</source>
        <translation>Comentario</translation>
    </message>
    <message>
        <source>Logbook</source>
        <translation>Libro de guardia</translation>
    </message>
    <message>
        <source>The callsign cannot be empty.</source>
        <translation>El indicativo no puede estar vacío.</translation>
    </message>
</context>
<context>
    <name>ui::QsoFlow</name>
    <message>
        <source>another station</source>
        <translation>otra estación</translation>
    </message>
    <message>
        <source>You are connected to %1.</source>
        <translation>Está conectado con %1.</translation>
    </message>
    <message>
        <source>Parlonet allows only one connection at a time: to call %1 the current one has to be dropped.</source>
        <translation>Parlonet solo admite una conexión a la vez: para llamar a %1 hay que cortar la actual.</translation>
    </message>
    <message>
        <source>Disconnect from %1 and call %2?</source>
        <translation>¿Desconectar de %1 y llamar a %2?</translation>
    </message>
    <message>
        <source>Already connected</source>
        <translation>Ya está conectado</translation>
    </message>
    <message>
        <source>Disconnecting will drop that connection.</source>
        <translation>Al desconectar se cortará esa conexión.</translation>
    </message>
    <message>
        <source>Continue?</source>
        <translation>¿Desea continuar?</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Desconectar</translation>
    </message>
    <message>
        <source>[call from %1 rejected: already connected to %2]</source>
        <translation>[llamada de %1 rechazada: ya está conectado con %2]</translation>
    </message>
    <message>
        <source>Call from %1 rejected: already connected</source>
        <translation>Llamada de %1 rechazada: ya está conectado</translation>
    </message>
    <message>
        <source>[incoming call from %1]</source>
        <translation>[llamada entrante de %1]</translation>
    </message>
    <message>
        <source>Connect to the directory before starting a QSO</source>
        <translation>Conéctese al directorio antes de iniciar un QSO</translation>
    </message>
    <message>
        <source>[calling %1…]</source>
        <translation>[llamando a %1…]</translation>
    </message>
    <message>
        <source>system default</source>
        <translation>predeterminado del sistema</translation>
    </message>
    <message>
        <source>number %1</source>
        <translation>número %1</translation>
    </message>
    <message>
        <source>The input device (%1) could not be opened: %2</source>
        <translation>No se pudo abrir el dispositivo de entrada (%1): %2</translation>
    </message>
    <message>
        <source>The output device (%1) could not be opened: %2</source>
        <translation>No se pudo abrir el dispositivo de salida (%1): %2</translation>
    </message>
    <message>
        <source>Already connected to %1</source>
        <translation>Ya está conectado con %1</translation>
    </message>
    <message>
        <source>[call from %1 not accepted: %2]</source>
        <translation>[llamada de %1 no aceptada: %2]</translation>
    </message>
    <message>
        <source>[%1 — no QSO was started; choose the sound devices in Preferences → Audio]</source>
        <translation>[%1 — no se inició ningún QSO; elija los dispositivos de sonido en Preferencias → Audio]</translation>
    </message>
    <message>
        <source>Sound devices</source>
        <translation>Dispositivos de sonido</translation>
    </message>
    <message>
        <source>No QSO was started. Choose the sound devices in Preferences → Audio.</source>
        <translation>No se inició ningún QSO. Elija los dispositivos de sonido en Preferencias → Audio.</translation>
    </message>
    <message>
        <source>[The QSO could not be started: %1]</source>
        <translation>[No se pudo iniciar el QSO: %1]</translation>
    </message>
    <message>
        <source>The QSO could not be started: %1</source>
        <translation>No se pudo iniciar el QSO: %1</translation>
    </message>
    <message>
        <source>[chat not sent: %1]</source>
        <translation>[mensaje de chat no enviado: %1]</translation>
    </message>
    <message>
        <source>The room rejected the call — calling again (%1/%2)</source>
        <translation>La sala rechazó la llamada — llamando de nuevo (%1/%2)</translation>
    </message>
    <message>
        <source>Calling…</source>
        <translation>Llamando…</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Conectado</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Desconectado</translation>
    </message>
    <message>
        <source>Hung up by the other end</source>
        <translation>Colgado por el otro extremo</translation>
    </message>
    <message>
        <source>QSO connected</source>
        <translation>QSO conectado</translation>
    </message>
    <message>
        <source>The room did not accept the call</source>
        <translation>La sala no aceptó la llamada</translation>
    </message>
    <message>
        <source>QSO ended</source>
        <translation>QSO finalizado</translation>
    </message>
</context>
<context>
    <name>ui::QsoPanel</name>
    <message>
        <source>QSO</source>
        <translation>QSO</translation>
    </message>
    <message>
        <source>TRANSMITTING</source>
        <translation>TRANSMITIENDO</translation>
    </message>
    <message>
        <source>PTT</source>
        <translation>PTT</translation>
    </message>
    <message>
        <source>Push to talk — or hold the space bar while no text field has the focus</source>
        <translation>Pulse para transmitir — o mantenga pulsada la barra espaciadora mientras ningún campo de texto tenga el foco</translation>
    </message>
    <message>
        <source>Transmission time — %1 minutes maximum</source>
        <translation>Tiempo de transmisión — %1 minutos como máximo</translation>
    </message>
    <message>
        <source>Hang up</source>
        <translation>Colgar</translation>
    </message>
    <message>
        <source>Log this contact</source>
        <translation>Anotar este contacto</translation>
    </message>
    <message>
        <source>Open a logbook entry for this QSO</source>
        <translation>Abrir una entrada del libro de guardia para este QSO</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Enviar</translation>
    </message>
    <message>
        <source>Chat message…</source>
        <translation>Mensaje de chat…</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>En reposo</translation>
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
