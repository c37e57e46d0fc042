# Installs the VB-CABLE virtual audio driver from the official driver pack, after checking the pack
# against the pin (address and host, SHA-256, signer of the setup program). Prints one line of
# compact JSON {ok, already, needsReboot, code, message} and exits with `code`, so callers may read
# either. Non-ASCII characters of the answer are escaped: the line is ASCII whatever the console's
# code page is.
param(
  [string]$PinPath = (Join-Path $PSScriptRoot 'vbcable.pin.json'),
  [string]$ZipPath = $env:CT_VBCABLE_ZIP
)

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$Site = 'vb-audio.com'

function Send-Answer([bool]$Ok, [bool]$Already, [bool]$NeedsReboot, [int]$Code, [string]$Message) {
  $answer = [ordered]@{ ok = $Ok; already = $Already; needsReboot = $NeedsReboot; code = $Code; message = $Message }
  $json = $answer | ConvertTo-Json -Compress
  $json = [regex]::Replace($json, '[^\x00-\x7F]', { param($m) '\u{0:x4}' -f [int][char]$m.Value })
  [Console]::Out.WriteLine($json)
  [Console]::Out.Flush()
  exit $Code
}

function Fail([int]$Code, [string]$Message) { Send-Answer $false $false $false $Code $Message }

function Test-CablePresent {
  try {
    $named = @(Get-CimInstance -ClassName Win32_SoundDevice -ErrorAction Stop |
        Where-Object { $_.Name -match 'VB-Audio Virtual Cable' })
    if ($named.Count -gt 0) { return $true }
  } catch {
    # No WMI answer: the service keys below still tell.
  }
  foreach ($key in @(
      'HKLM:\SYSTEM\CurrentControlSet\Services\vbaudio_cable64',
      'HKLM:\SYSTEM\CurrentControlSet\Services\vbMmeCable64',
      'HKLM:\SYSTEM\CurrentControlSet\Services\vbaudio_cable')) {
    if (Test-Path -LiteralPath $key) { return $true }
  }
  return $false
}

if (Test-CablePresent) { Send-Answer $true $true $false 0 'VB-CABLE уже установлен.' }

# The pin.
$missingPin = 'Не найден файл с адресом и хешем VB-CABLE.'
if (-not $PinPath -or -not (Test-Path -LiteralPath $PinPath -PathType Leaf)) { Fail 40 $missingPin }
try {
  $pin = Get-Content -LiteralPath $PinPath -Raw -Encoding UTF8 | ConvertFrom-Json
} catch {
  Fail 40 $missingPin
}
if ($null -eq $pin) { Fail 40 $missingPin }

$sha = ([string]$pin.sha256).ToLowerInvariant()
if ($sha -cnotmatch '\A[0-9a-f]{64}\z') { Fail 20 'В пине нет SHA-256 пакета VB-CABLE.' }

$uri = $null
if (-not [Uri]::TryCreate([string]$pin.url, [UriKind]::Absolute, [ref]$uri)) {
  Fail 22 'Некорректный адрес пакета VB-CABLE.'
}
$allowed = @($pin.allowedHosts | Where-Object { $_ } | ForEach-Object { ([string]$_).ToLowerInvariant() })
if ($uri.Scheme -ne 'https' -or $allowed -notcontains $uri.Host.ToLowerInvariant()) {
  Fail 22 "Пакет VB-CABLE можно скачивать только с $Site."
}

# The pack, downloaded or copied from the given file: checked the same way either way.
$work = Join-Path ([IO.Path]::GetTempPath()) ('ct-vbcable-' + [guid]::NewGuid().ToString('N'))
$zip = Join-Path $work 'VBCABLE.zip'
try {
  New-Item -ItemType Directory -Path $work -Force | Out-Null
  if ($ZipPath -and (Test-Path -LiteralPath $ZipPath -PathType Leaf)) {
    Copy-Item -LiteralPath $ZipPath -Destination $zip -Force
  } else {
    [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
    $client = New-Object System.Net.WebClient
    try { $client.DownloadFile($uri.AbsoluteUri, $zip) } finally { $client.Dispose() }
  }
} catch {
  Fail 30 "Не удалось скачать VB-CABLE с $Site."
}

$actual = (Get-FileHash -LiteralPath $zip -Algorithm SHA256).Hash.ToLowerInvariant()
if ($actual -cne $sha) { Fail 20 'Хеш пакета VB-CABLE не совпал с пином. Установщик не запущен.' }

try {
  Expand-Archive -LiteralPath $zip -DestinationPath $work -Force
} catch {
  Fail 40 'Не удалось распаковать пакет VB-CABLE.'
}

$setupName = if ([Environment]::Is64BitOperatingSystem) { [string]$pin.setupX64 } else { [string]$pin.setupX86 }
$setup = $null
if ($setupName -and [IO.Path]::GetFileName($setupName) -eq $setupName) { $setup = Join-Path $work $setupName }
if (-not $setup -or -not (Test-Path -LiteralPath $setup -PathType Leaf)) { Fail 40 ('В пакете нет ' + $setupName + '.') }

# A signature that cannot be read at all counts as a wrong one.
$badSignature = 'Подпись установщика VB-CABLE не подтвердилась. Файл не запущен.'
try {
  $signature = Get-AuthenticodeSignature -LiteralPath $setup
} catch {
  Fail 21 $badSignature
}
$subject = if ($signature.SignerCertificate) { [string]$signature.SignerCertificate.Subject } else { '' }
$signerKnown = @($pin.signerMatch | Where-Object { $_ -and $subject.Contains([string]$_) }).Count -gt 0
$status = [string]$signature.Status
if (-not $signerKnown -or $status -eq 'NotSigned' -or $status -eq 'HashMismatch') { Fail 21 $badSignature }

$setupArgs = @($pin.silentArgs | Where-Object { $_ } | ForEach-Object { [string]$_ })
if ($setupArgs.Count -eq 0) { $setupArgs = @('-i', '-h') }

# Only the setup program runs elevated; declining the prompt makes Start-Process throw.
try {
  $process = Start-Process -FilePath $setup -ArgumentList $setupArgs -WorkingDirectory $work -Verb RunAs -Wait -PassThru
} catch {
  Fail 10 'Установка драйвера отменена: нет прав администратора. Tide при этом установлен.'
}
$exitCode = -1
if ($process -and $null -ne $process.ExitCode) { $exitCode = [int]$process.ExitCode }
if ($exitCode -ne 0) { Fail 40 ('Установщик VB-CABLE завершился с кодом ' + $exitCode + '.') }

Send-Answer $true $false $true 0 'Драйвер установлен. Перезагрузите ПК, чтобы Windows увидела CABLE Output.'
