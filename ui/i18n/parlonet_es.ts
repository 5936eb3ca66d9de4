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
    <name>ui::languages</name>
    <message>
        <source>Translation for &apos;%1&apos; is not available</source>
        <translation>No hay traducción disponible para &apos;%1&apos;</translation>
    </message>
</context>
</TS>
