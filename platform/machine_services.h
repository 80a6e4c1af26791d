// What a backend provides for each replaceable service: the machine's own
// object, built on first use. Each backend defines these specialisations; only
// the portable InstalledService calls them, so that an installed object is
// never bypassed.
#pragma once

namespace ksv::platform {

class Certificates;
class Clipboard;
class Clock;
class ConsoleOutput;
class Crypto;
class Cursor;
class DataDirectoryAccess;
class DataProtection;
class Desktops;
class Display;
class Duplication;
class Input;
class JpegLibrary;
class KeyStorage;
class SecureAttention;
class Sockets;
class Surfaces;
class TlsEngine;

template <class Service>
Service& MachineService();

template <> Certificates& MachineService<Certificates>();
template <> Clipboard& MachineService<Clipboard>();
template <> Clock& MachineService<Clock>();
template <> ConsoleOutput& MachineService<ConsoleOutput>();
template <> Crypto& MachineService<Crypto>();
template <> Cursor& MachineService<Cursor>();
template <> DataDirectoryAccess& MachineService<DataDirectoryAccess>();
template <> DataProtection& MachineService<DataProtection>();
template <> Desktops& MachineService<Desktops>();
template <> Display& MachineService<Display>();
template <> Duplication& MachineService<Duplication>();
template <> Input& MachineService<Input>();
template <> JpegLibrary& MachineService<JpegLibrary>();
template <> KeyStorage& MachineService<KeyStorage>();
template <> SecureAttention& MachineService<SecureAttention>();
template <> Sockets& MachineService<Sockets>();
template <> Surfaces& MachineService<Surfaces>();
template <> TlsEngine& MachineService<TlsEngine>();

}  // namespace ksv::platform
