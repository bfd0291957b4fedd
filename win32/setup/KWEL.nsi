; KWEL's setup for Windows, KWEL-<version>-setup.exe: an installation for the
; user who runs it, without administrator rights.
;
;   the program         %LOCALAPPDATA%\Programs\KWEL  (KWEL.exe, README.txt, uninstall.exe)
;   the working folder  %APPDATA%\KWEL  (KWEL.ico, KWELwarning.ico, settings.ini), which
;                       KWEL reads from and saves to; a file is put there only where it is
;                       missing, so installing again never replaces a user's settings
;   shortcuts           Start menu, and at the user's choice the Startup folder, both
;                       starting KWEL in the working folder
;   the entry           HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KWEL
;
; Command line (besides NSIS's own /S for a silent run):
;   setup:      /AUTOSTART=yes | /AUTOSTART=no   start KWEL at sign-in or not; without
;               it, the page offers what the last installation chose (off the first time)
;   uninstall:  /REMOVESETTINGS   remove the working folder too (kept otherwise)
;
; A KWEL that runs is named in the setup's own window ("KWEL is running and will be
; closed", OK / Cancel); OK ends it as its tray menu's Exit does, without a question of
; KWEL's own, and Cancel ends the setup (exit code 2). A silent run ends KWEL without
; asking.
;
; Built by the Windows build (win32/CMakeLists.txt) with makensis, which is given:
;   VERSION   the four-part version (the project's)
;   EXE       KWEL.exe
;   FILES     the folder holding KWEL.ico, KWELwarning.ico, settings.ini and README.txt
;   ICON      the application icon
;   OUTFILE   the setup to write

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KWEL"
!define PUBLISHER "KWEL developers"
!define WINDOW_CLASS "TForm1"
!define WINDOW_TITLE "KWEL - Brelltone"
; The command of "Exit" in KWEL's tray menu (win32/Layout.h).
!define EXIT_COMMAND 213

Name "KWEL"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\KWEL"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "KWEL ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"

Var WorkFolder

; ---- pages ------------------------------------------------------------------------------
!define MUI_ICON "${ICON}"
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunKwel
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one for systems in neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "KWEL"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "KWEL Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}"

; ---- texts ------------------------------------------------------------------------------
LangString SecProgramText ${LANG_ENGLISH} "KWEL"
LangString SecProgramText ${LANG_GERMAN} "KWEL"
LangString SecProgramHelp ${LANG_ENGLISH} "The program, its Start menu shortcut and its entry in Apps & features."
LangString SecProgramHelp ${LANG_GERMAN} "Das Programm, seine Verknüpfung im Startmenü und sein Eintrag in „Apps & Features“."
LangString SecStartupText ${LANG_ENGLISH} "Start KWEL when I sign in"
LangString SecStartupText ${LANG_GERMAN} "KWEL bei der Anmeldung starten"
LangString SecStartupHelp ${LANG_ENGLISH} "A shortcut in your Startup folder: KWEL starts each time you sign in to Windows."
LangString SecStartupHelp ${LANG_GERMAN} "Eine Verknüpfung in Ihrem Autostart-Ordner: KWEL startet bei jeder Anmeldung an Windows."
LangString UnSecProgramHelp ${LANG_ENGLISH} "The program, its shortcuts and its entry in Apps & features."
LangString UnSecProgramHelp ${LANG_GERMAN} "Das Programm, seine Verknüpfungen und sein Eintrag in „Apps & Features“."
LangString UnSecSettingsText ${LANG_ENGLISH} "Also remove my settings"
LangString UnSecSettingsText ${LANG_GERMAN} "Auch meine Einstellungen entfernen"
LangString UnSecSettingsHelp ${LANG_ENGLISH} "Removes $APPDATA\KWEL with your settings.ini and the tray icons."
LangString UnSecSettingsHelp ${LANG_GERMAN} "Entfernt $APPDATA\KWEL mit Ihrer settings.ini und den Symbolen."
LangString WillClose ${LANG_ENGLISH} "KWEL is running and will be closed."
LangString WillClose ${LANG_GERMAN} "KWEL läuft und wird beendet."
LangString StillRunning ${LANG_ENGLISH} "KWEL is still running. Close KWEL, then choose Retry."
LangString StillRunning ${LANG_GERMAN} "KWEL läuft noch. Beenden Sie KWEL und wählen Sie dann „Wiederholen“."
LangString ShortcutHelp ${LANG_ENGLISH} "Keeps powered speakers awake with a short tone"
LangString ShortcutHelp ${LANG_GERMAN} "Hält aktive Lautsprecher mit einem kurzen Ton wach"

; ---- closing a KWEL that runs -----------------------------------------------------------
; The setup asks in its own window, in front of its own, never through KWEL, whose
; question could open behind the setup. Each KWEL that runs (one per working folder) is
; then given its tray menu's Exit, which ends it at once, and waited for (up to 10 s).
!macro CLOSE_KWEL un
Function ${un}CloseKwel
  Push $0
  Push $1
  FindWindow $0 "${WINDOW_CLASS}" "${WINDOW_TITLE}"
  ${If} $0 = 0
    Goto done
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONINFORMATION "$(WillClose)" /SD IDOK IDOK close
  SetErrorLevel 2
  Quit
  close:
    FindWindow $0 "${WINDOW_CLASS}" "${WINDOW_TITLE}"
    ${If} $0 = 0
      Goto done
    ${EndIf}
    ; Answered at once, also from a box of KWEL's; a thread busy with a tone answers
    ; within a second.
    SendMessage $0 ${WM_COMMAND} ${EXIT_COMMAND} 0 $1 /TIMEOUT=5000
    StrCpy $1 0
    ${Do}
      IsWindow $0 0 close
      Sleep 100
      IntOp $1 $1 + 1
    ${LoopUntil} $1 >= 100
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDRETRY close
    SetErrorLevel 2
    Quit
  done:
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_KWEL ""
!insertmacro CLOSE_KWEL "un."

; ---- installing -------------------------------------------------------------------------
Section "$(SecProgramText)" SecProgram
  SectionIn RO
  Call CloseKwel
  SetOutPath "$INSTDIR"
  File "${EXE}"
  File "${FILES}/README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The working folder: what is missing, nothing the user has.
  SetOutPath "$WorkFolder"
  SetOverwrite off
  File "${FILES}/KWEL.ico"
  File "${FILES}/KWELwarning.ico"
  File "${FILES}/settings.ini"
  SetOverwrite on

  ; "Start in" of a shortcut is the output folder: the working folder.
  CreateShortcut "$SMPROGRAMS\KWEL.lnk" "$INSTDIR\KWEL.exe" "" "$INSTDIR\KWEL.exe" 0 \
    SW_SHOWNORMAL "" "$(ShortcutHelp)"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "KWEL"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\KWEL.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "$(SecStartupText)" SecStartup
  SetOutPath "$WorkFolder"
  CreateShortcut "$SMSTARTUP\KWEL.lnk" "$INSTDIR\KWEL.exe" "" "$INSTDIR\KWEL.exe" 0 \
    SW_SHOWNORMAL "" "$(ShortcutHelp)"
SectionEnd

; Not chosen this time: no start at sign-in, also not from an earlier installation.
Section "-NoStartup"
  ${IfNot} ${SectionIsSelected} ${SecStartup}
    Delete "$SMSTARTUP\KWEL.lnk"
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "$(SecProgramHelp)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecStartup} "$(SecStartupHelp)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  StrCpy $WorkFolder "$APPDATA\KWEL"
  ; Offered as the last installation left it.
  ${If} ${FileExists} "$SMSTARTUP\KWEL.lnk"
    !insertmacro SelectSection ${SecStartup}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART=" $1
  ${IfNot} ${Errors}
    ${If} $1 == "yes"
      !insertmacro SelectSection ${SecStartup}
    ${ElseIf} $1 == "no"
      !insertmacro UnselectSection ${SecStartup}
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "/AUTOSTART=$1: yes or no" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; KWEL from the finish page, in its working folder as the shortcut starts it.
Function RunKwel
  SetOutPath "$WorkFolder"
  Exec '"$INSTDIR\KWEL.exe"'
FunctionEnd

; ---- uninstalling -----------------------------------------------------------------------
Section "un.$(SecProgramText)" UnSecProgram
  SectionIn RO
  Call un.CloseKwel
  Delete "$SMPROGRAMS\KWEL.lnk"
  Delete "$SMSTARTUP\KWEL.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\KWEL.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

Section /o "un.$(UnSecSettingsText)" UnSecSettings
  RMDir /r "$WorkFolder"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "$(UnSecProgramHelp)"
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecSettings} "$(UnSecSettingsHelp)"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  StrCpy $WorkFolder "$APPDATA\KWEL"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecSettings}
  ${EndIf}
FunctionEnd
