// The GetX and InstallX of every replaceable platform service, one copy for
// all backends: each backend supplies only its machine's own objects.
#include "platform/certificates.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/console_output.h"
#include "platform/crypto.h"
#include "platform/cursor.h"
#include "platform/data_directory.h"
#include "platform/data_protection.h"
#include "platform/desktop.h"
#include "platform/display.h"
#include "platform/duplication.h"
#include "platform/input.h"
#include "platform/installed_service.h"
#include "platform/jpeg_codec.h"
#include "platform/key_storage.h"
#include "platform/secure_attention.h"
#include "platform/socket.h"
#include "platform/surface.h"
#include "platform/tls_engine.h"

namespace ksv::platform {
namespace {

constinit InstalledService<Certificates> installedCertificates;
constinit InstalledService<Clipboard> installedClipboard;
constinit InstalledService<Clock> installedClock;
constinit InstalledService<ConsoleOutput> installedConsoleOutput;
constinit InstalledService<Crypto> installedCrypto;
constinit InstalledService<Cursor> installedCursor;
constinit InstalledService<DataDirectoryAccess> installedDataDirectoryAccess;
constinit InstalledService<DataProtection> installedDataProtection;
constinit InstalledService<Desktops> installedDesktops;
constinit InstalledService<Display> installedDisplay;
constinit InstalledService<Duplication> installedDuplication;
constinit InstalledService<Input> installedInput;
constinit InstalledService<JpegLibrary> installedJpegLibrary;
constinit InstalledService<KeyStorage> installedKeyStorage;
constinit InstalledService<SecureAttention> installedSecureAttention;
constinit InstalledService<Sockets> installedSockets;
constinit InstalledService<Surfaces> installedSurfaces;
constinit InstalledService<TlsEngine> installedTlsEngine;

}  // namespace

Certificates& GetCertificates() { return installedCertificates.Get(); }
void InstallCertificates(Certificates* certificates) { installedCertificates.Install(certificates); }

Clipboard& GetClipboard() { return installedClipboard.Get(); }
void InstallClipboard(Clipboard* clipboard) { installedClipboard.Install(clipboard); }

Clock& GetClock() { return installedClock.Get(); }
void InstallClock(Clock* clock) { installedClock.Install(clock); }

ConsoleOutput& GetConsoleOutput() { return installedConsoleOutput.Get(); }
void InstallConsoleOutput(ConsoleOutput* output) { installedConsoleOutput.Install(output); }

Crypto& GetCrypto() { return installedCrypto.Get(); }
void InstallCrypto(Crypto* crypto) { installedCrypto.Install(crypto); }

Cursor& GetCursor() { return installedCursor.Get(); }
void InstallCursor(Cursor* cursor) { installedCursor.Install(cursor); }

DataDirectoryAccess& GetDataDirectoryAccess() { return installedDataDirectoryAccess.Get(); }
void InstallDataDirectoryAccess(DataDirectoryAccess* access) { installedDataDirectoryAccess.Install(access); }

DataProtection& GetDataProtection() { return installedDataProtection.Get(); }
void InstallDataProtection(DataProtection* protection) { installedDataProtection.Install(protection); }

Desktops& GetDesktops() { return installedDesktops.Get(); }
void InstallDesktops(Desktops* desktops) { installedDesktops.Install(desktops); }

Display& GetDisplay() { return installedDisplay.Get(); }
void InstallDisplay(Display* display) { installedDisplay.Install(display); }

Duplication& GetDuplication() { return installedDuplication.Get(); }
void InstallDuplication(Duplication* duplication) { installedDuplication.Install(duplication); }

Input& GetInput() { return installedInput.Get(); }
void InstallInput(Input* input) { installedInput.Install(input); }

JpegLibrary& GetJpegLibrary() { return installedJpegLibrary.Get(); }
void InstallJpegLibrary(JpegLibrary* library) { installedJpegLibrary.Install(library); }

KeyStorage& GetKeyStorage() { return installedKeyStorage.Get(); }
void InstallKeyStorage(KeyStorage* storage) { installedKeyStorage.Install(storage); }

SecureAttention& GetSecureAttention() { return installedSecureAttention.Get(); }
void InstallSecureAttention(SecureAttention* secureAttention) { installedSecureAttention.Install(secureAttention); }

Sockets& GetSockets() { return installedSockets.Get(); }
void InstallSockets(Sockets* sockets) { installedSockets.Install(sockets); }

Surfaces& GetSurfaces() { return installedSurfaces.Get(); }
void InstallSurfaces(Surfaces* surfaces) { installedSurfaces.Install(surfaces); }

TlsEngine& GetTlsEngine() { return installedTlsEngine.Get(); }
void InstallTlsEngine(TlsEngine* engine) { installedTlsEngine.Install(engine); }

}  // namespace ksv::platform
