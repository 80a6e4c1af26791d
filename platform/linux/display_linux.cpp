// The displays on Linux: RandR 1.5 monitors of the X screen (see
// randr_monitors.h), the root window as the virtual screen, and one display device per RandR output with its
// provider's name as the description. X11 has no DPI virtualisation: its
// coordinates are always real pixels, so the DPI requests just succeed.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>
#include <vector>

#include "platform/display.h"
#include "platform/linux/randr_monitors.h"
#include "platform/linux/x11_connection.h"
#include "platform/machine_services.h"
#include "platform/text.h"

namespace ksv::platform {
namespace {

class LinuxDisplay final : public Display {
public:
    ~LinuxDisplay() override { x11::CloseConnection(connection_); }

    bool RequestPerMonitorDpiAwareness() override { return true; }
    void RequestSystemDpiAwareness() override {}

    void EnumerateMonitors(MonitorCallback callback, void* userValue) override {
        // Handles are the monitors' name atoms, which stay the same while a
        // monitor exists. The callbacks run outside the lock.
        std::vector<MonitorHandle> handles;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Monitor& monitor : ReadMonitorsLocked()) handles.push_back(monitor.handle);
        }
        for (MonitorHandle handle : handles) {
            if (!callback(handle, nullptr, nullptr, userValue)) break;
        }
    }

    bool MonitorArea(MonitorHandle handle, ScreenRect& area) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Monitor& monitor : ReadMonitorsLocked()) {
            if (monitor.handle == handle) {
                area = monitor.area;
                return true;
            }
        }
        return false;
    }

    VirtualScreen VirtualScreenArea() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ConnectLocked()) return {};
        const std::optional<x11::RootSize> size = x11::ReadRootSize(connection_, DefaultRootWindow(connection_));
        if (!size) return {};
        return {0, 0, static_cast<int32_t>(size->width), static_cast<int32_t>(size->height)};
    }

    bool DisplayDeviceAt(uint32_t index, DisplayDevice& device) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ConnectLocked() || !hasRandr_) return false;
        ::Window root = DefaultRootWindow(connection_);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(connection_, root);
        if (!resources) return false;
        bool found = false;
        if (index < static_cast<uint32_t>(resources->noutput)) {
            std::string description = ProviderNameLocked(root, resources);
            if (description.empty()) {
                XRROutputInfo* output = XRRGetOutputInfo(connection_, resources, resources->outputs[index]);
                if (output) {
                    description.assign(output->name, static_cast<size_t>(output->nameLen));
                    XRRFreeOutputInfo(output);
                }
            }
            // X does not tell the adapter's PCI vendor: the device id stays empty.
            device.description = Utf8ToUtf16(description);
            device.deviceId.clear();
            found = true;
        }
        XRRFreeScreenResources(resources);
        return found;
    }

private:
    struct Monitor {
        MonitorHandle handle;
        ScreenRect area;
    };

    bool ConnectLocked() {
        if (connection_) return true;
        // Retried on every use, so that a server that comes up later is found.
        connection_ = x11::OpenConnection();
        if (!connection_) return false;
        hasRandr_ = x11::HasRandr15(connection_);
        return true;
    }

    std::vector<Monitor> ReadMonitorsLocked() {
        std::vector<Monitor> monitors;
        if (!ConnectLocked()) return monitors;
        for (const x11::RandrMonitor& monitor : x11::ReadRandrMonitors(connection_, DefaultRootWindow(connection_), hasRandr_)) {
            monitors.push_back({monitor.name, monitor.area});
        }
        return monitors;
    }

    std::string ProviderNameLocked(::Window root, XRRScreenResources* resources) {
        std::string name;
        XRRProviderResources* providers = XRRGetProviderResources(connection_, root);
        if (!providers) return name;
        if (providers->nproviders > 0) {
            XRRProviderInfo* provider = XRRGetProviderInfo(connection_, resources, providers->providers[0]);
            if (provider) {
                if (provider->name) name.assign(provider->name, static_cast<size_t>(provider->nameLen));
                XRRFreeProviderInfo(provider);
            }
        }
        XRRFreeProviderResources(providers);
        return name;
    }

    std::mutex mutex_;
    ::Display* connection_ = nullptr;
    bool hasRandr_ = false;
};

}  // namespace

template <>
Display& MachineService<Display>() {
    // Never destroyed: capturers that live until the process exits may still
    // release their resources through it after static destruction began.
    static LinuxDisplay* display = new LinuxDisplay;
    return *display;
}

}  // namespace ksv::platform
