; The setup program for Windows, orlivant-setup.exe: made by scripts/windows/setup.sh with Debian's
; makensis. Installs for every user of the PC (an administrator's setup):
;   <folder>\orlivant.exe, the two PDF documents beside it, orlivant-db.exe, libpq.dll (lab mode,
;   when the build has it), Base.sample.mdb, orlivant-start.exe (the Start-menu entry's target:
;   seeds %LOCALAPPDATA%\orlivant\Base.mdb from the sample and starts the program there),
;   orlivant.ico, uninstall.exe;
;   the Start-menu entry "Орливант" of all users; the uninstaller in "Programs and Features".
; The installing user's data folder gets the sample at once; every other user's at the first start.
; A Base.mdb in a data folder is never replaced, and the uninstaller leaves the data folders alone.
;
; Silent: orlivant-setup.exe /S [/D=C:\Folder] (/D= last, unquoted); uninstall.exe /S.
;
; Defines given by setup.sh: STAGE (the files to install), OUTFILE, VERSION (x.y.z), ICON,
; GUIDE_PDF and ABOUT_PDF (the documents' file names), and HAVE_LIBPQ when the stage has libpq.dll.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Орливант"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orlivant"
!define SETTINGS_KEY "Software\Orlivant"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Orlivant"
InstallDirRegKey HKLM "${SETTINGS_KEY}" "InstallDir"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка программы ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "CompanyName" "Orlivant developers"
VIAddVersionKey /LANG=1049 "LegalCopyright" "Orlivant developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\orlivant-start.exe"
!define MUI_FINISHPAGE_RUN_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

LangString SeededText ${LANG_RUSSIAN} "Образец теста скопирован в папку данных пользователя: $0"
LangString KeptText ${LANG_RUSSIAN} "Файл Base.mdb пользователя оставлен как есть: $0"
LangString NoLibpqText ${LANG_RUSSIAN} "Библиотека PostgreSQL (libpq.dll) не установлена: она нужна только режиму \
лаборатории (отправка результатов на сервер PostgreSQL колледжа). Её можно взять из дистрибутива PostgreSQL для \
Windows (https://www.postgresql.org/download/windows/, папка bin: libpq.dll и библиотеки рядом с ней) и \
положить в папку программы: $INSTDIR"
LangString DataKeptText ${LANG_RUSSIAN} "Папки данных пользователей (%LOCALAPPDATA%\orlivant) не удалены: \
в них ответы и тесты."

Section "${PRODUCT}" SecProgram
    SectionIn RO
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    ; An upgrade replaces the program's own files; the users' data folders are elsewhere.
    SetOverwrite on
    File "${STAGE}\orlivant.exe"
    File "${STAGE}\orlivant-start.exe"
    File "${STAGE}\orlivant-db.exe"
    File "${STAGE}\Base.sample.mdb"
    File "${STAGE}\${GUIDE_PDF}"
    File "${STAGE}\${ABOUT_PDF}"
    File "/oname=orlivant.ico" "${ICON}"
!ifdef HAVE_LIBPQ
    File "${STAGE}\libpq.dll"
!else
    IfFileExists "$INSTDIR\libpq.dll" +2 0
        MessageBox MB_OK|MB_ICONINFORMATION "$(NoLibpqText)" /SD IDOK
!endif

    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The Start-menu entry of every user; the working folder is set by orlivant-start.exe.
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\orlivant-start.exe" "" \
        "$INSTDIR\orlivant.ico" 0 SW_SHOWNORMAL "" "Тестирование с выбором ответа"

    WriteRegStr HKLM "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orlivant developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orlivant.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

    ; The installing user's own data folder gets the sample now (orlivant-start.exe does the same
    ; for every other user at the first start); a Base.mdb already there stays as it is.
    SetShellVarContext current
    StrCpy $0 "$LOCALAPPDATA\orlivant"
    CreateDirectory "$0"
    ${If} ${FileExists} "$0\Base.mdb"
        DetailPrint "$(KeptText)"
    ${Else}
        CopyFiles /SILENT "$INSTDIR\Base.sample.mdb" "$0\Base.mdb"
        DetailPrint "$(SeededText)"
    ${EndIf}
    SetShellVarContext all
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\orlivant.exe"
    Delete "$INSTDIR\orlivant-start.exe"
    Delete "$INSTDIR\orlivant-db.exe"
    Delete "$INSTDIR\Base.sample.mdb"
    Delete "$INSTDIR\${GUIDE_PDF}"
    Delete "$INSTDIR\${ABOUT_PDF}"
    Delete "$INSTDIR\orlivant.ico"
!ifdef HAVE_LIBPQ
    Delete "$INSTDIR\libpq.dll"
!endif
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: whatever an administrator put there (a libpq.dll of their own) stays.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "${SETTINGS_KEY}"
    DetailPrint "$(DataKeptText)"
SectionEnd
