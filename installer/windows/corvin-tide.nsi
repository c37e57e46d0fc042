; The Windows installer of Corvin Tide: a per-user install that never asks for administrator rights.
;
; Built by installer/windows/CMakeLists.txt, which passes the version the program itself was built
; with and the paths of the executable, its icon and the output:
;   makensis -DVERSION=x.y.z -DEXE=corvin-tide.exe -DICON=icon.ico -DOUTFILE=setup.exe corvin-tide.nsi
;
; Installer command line:
;   /S          silent: no window at all
;   /P          passive: the progress window only, no questions (the updater runs this)
;   /AUTOSTART  start the program hidden when the user signs in to Windows
;   /R          start the program once a silent or passive install has finished
;   /D=folder   install folder (must come last)
; Uninstaller command line:
;   /S          silent
;   /PURGE      also remove the user's settings and data (kept otherwise)

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef EXE
  !error "EXE is not defined"
!endif
!ifndef ICON
  !error "ICON is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif

Unicode true
; The program is 64-bit only, so its installer is too.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

; These names must match what the program writes itself: the autostart switch in its settings reads
; and writes the same Run value, and every start re-registers the same link scheme.
!define PRODUCT "Corvin Tide"
!define PUBLISHER "Corvin"
!define IDENTIFIER "com.corvin.tide"
!define SCHEME "corvintide"
!define EXE_NAME "corvin-tide.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
; Where the program keeps the user's data: the web view's profile with every setting, and the local
; assistant's bridge files.
!define DATA_DIR "$LOCALAPPDATA\${IDENTIFIER}"
!define BRIDGE_DIR "$LOCALAPPDATA\CorvinTide"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

Var Quiet ; 1 in silent and passive runs: nothing may wait for an answer

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipPageWhenQuiet
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipPageWhenQuiet
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipPageWhenQuiet
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString SecAutostartName ${LANG_ENGLISH} "Start ${PRODUCT} when I sign in to Windows"
LangString SecAutostartName ${LANG_RUSSIAN} "Запускать ${PRODUCT} при входе в Windows"
LangString SecDataName ${LANG_ENGLISH} "Also remove my settings and data"
LangString SecDataName ${LANG_RUSSIAN} "Удалить также мои настройки и данные"
LangString ProgramRunning ${LANG_ENGLISH} "${PRODUCT} is running. Close it (including its tray icon) and press Retry."
LangString ProgramRunning ${LANG_RUSSIAN} "${PRODUCT} запущен. Закройте его (и значок в трее) и нажмите «Повтор»."
LangString ProgramStillRunning ${LANG_ENGLISH} "${PRODUCT} is still running; nothing was changed."
LangString ProgramStillRunning ${LANG_RUSSIAN} "${PRODUCT} всё ещё запущен; ничего не изменено."

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

; True (Quiet = 1) for /S and /P. Options are matched whole: "/P" is not the start of "/PURGE".
!macro HAS_OPTION PARAMS OPTION RESULT
  ClearErrors
  ${GetOptions} "${PARAMS}" "${OPTION}" ${RESULT}
  ${If} ${Errors}
  ${OrIf} ${RESULT} != ""
    StrCpy ${RESULT} 0
  ${Else}
    StrCpy ${RESULT} 1
  ${EndIf}
!macroend

; A running program holds its executable open. An update is started by the program itself, which
; ends right after, so a quiet run waits for it a while; an interactive run asks the user.
!macro DEFINE_WAIT_UNTIL_REPLACEABLE PREFIX
Function ${PREFIX}WaitUntilReplaceable
  Push $R0
  Push $R1
  StrCpy $R1 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${EXE_NAME}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $R0 "$INSTDIR\${EXE_NAME}" a
    ${IfNot} ${Errors}
      FileClose $R0
      ${Break}
    ${EndIf}
    ${If} $Quiet == 1
      IntOp $R1 $R1 + 1
      ${If} $R1 > 60
        DetailPrint "$(ProgramStillRunning)"
        SetErrorLevel 3
        Quit
      ${EndIf}
      Sleep 500
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" IDRETRY again
      SetErrorLevel 3
      Quit
      again:
    ${EndIf}
  ${Loop}
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro DEFINE_WAIT_UNTIL_REPLACEABLE ""
!insertmacro DEFINE_WAIT_UNTIL_REPLACEABLE "un."

Function SkipPageWhenQuiet
  ${If} $Quiet == 1
    Abort
  ${EndIf}
FunctionEnd

; --- install -------------------------------------------------------------------------------------

Section "-Program" SecProgram
  SetShellVarContext current
  Call WaitUntilReplaceable
  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  ; Links of the program's scheme open it, even before its first start registers them itself.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE_NAME}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE_NAME}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE_NAME}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Selected beforehand when the user already had it on, or asked for it with /AUTOSTART.
Section "$(SecAutostartName)" SecAutostart
SectionEnd

; The same command line the program's own switch writes: quoted path and "--autostart", which makes
; it start hidden in the tray.
Section "-ApplyAutostart"
  ${If} ${SectionIsSelected} ${SecAutostart}
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${EXE_NAME}" "--autostart"'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  ; Explorer picks up the new scheme and icon without a new sign-in.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  StrCpy $Quiet 0
  ${If} ${Silent}
    StrCpy $Quiet 1
  ${EndIf}
  !insertmacro HAS_OPTION $R0 "/P" $R1
  ${If} $R1 == 1
    StrCpy $Quiet 1
    SetAutoClose true
  ${EndIf}

  ; An update keeps the user's choice; a fresh install starts without autostart unless asked.
  ClearErrors
  ReadRegStr $R2 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} ${Errors}
    !insertmacro UnselectSection ${SecAutostart}
  ${Else}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
  !insertmacro HAS_OPTION $R0 "/AUTOSTART" $R1
  ${If} $R1 == 1
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} $Quiet == 1
    ${GetParameters} $R0
    !insertmacro HAS_OPTION $R0 "/R" $R1
    ${If} $R1 == 1
      Exec '"$INSTDIR\${EXE_NAME}"'
    ${EndIf}
  ${EndIf}
FunctionEnd

; --- uninstall -----------------------------------------------------------------------------------

Section "-un.Program" UnSecProgram
  SetShellVarContext current
  Call un.WaitUntilReplaceable
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only what was installed: the folder goes when it is empty, never with the user's own files in it.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section /o "un.$(SecDataName)" UnSecData
  RMDir /r "${DATA_DIR}"
  RMDir /r "${BRIDGE_DIR}"
SectionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $Quiet 0
  ${If} ${Silent}
    StrCpy $Quiet 1
  ${EndIf}
  ${GetParameters} $R0
  !insertmacro HAS_OPTION $R0 "/PURGE" $R1
  ${If} $R1 == 1
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
