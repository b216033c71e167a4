// The object that carries the tests' precompiled header (testprecompiled.h).
