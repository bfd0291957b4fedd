// The platform's own texts: conversion and file error messages, standard
// dialog titles and buttons. They are German, and they are kept together here
// so that every message reads the same wherever it is raised.
#pragma once

namespace kwel::texts {

// Conversions
inline constexpr const char* SInvalidInteger = "'%s' ist kein gültiger Integerwert";
inline constexpr const char* SInvalidBoolean = "'%s' ist kein gültiger boolescher Wert";

// Files and streams
inline constexpr const char* SInOutError = "E/A-Fehler %d";
inline constexpr const char* SIniFileWriteError = "In %s kann nicht geschrieben werden";
inline constexpr const char* SFOpenErrorEx = "Datei %s kann nicht geöffnet werden. %s";
inline constexpr const char* SReadError = "Stream-Lesefehler";
inline constexpr const char* SInvalidIcon = "Ungültiges Symbol";
inline constexpr const char* SOutOfMemory = "Zu wenig Arbeitsspeicher";

// Styles
inline constexpr const char* SStyleNotFound = "Stil '%s' nicht gefunden";

// Standard dialogs
inline constexpr const char* SMsgDlgError = "Fehler";
inline constexpr const char* SMsgDlgConfirm = "Bestätigen";
inline constexpr const char* SOKButton = "OK";
inline constexpr const char* SCancelButton = "Abbrechen";
inline constexpr const char* SCloseButton = "S&chließen";

}  // namespace kwel::texts
