<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>TranslationTest</name>
    <message>
        <source>Play</source>
        <translation>Lire</translation>
    </message>
</context>
</TS>
