#include "serial/ports.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <devguid.h>
// The property keys are defined where they are used, not in a library.
#include <initguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <stdexcept>

#include "os/wide.h"
#include "text/cp1251.h"

namespace vmtr {

PortAddress ResolvePort(const std::string& given) {
    if (LooksLikeNetworkAddress(given)) return NetworkAddress(given);
    if (const auto number = ComNumber(given)) return {ComName(*number), ComPortPath(*number)};
    // The device namespace's name of a port, as the port list shows it
    // (\\.\COM3), is that port.
    const std::string inNamespace = R"(\\.\)";
    if (given.size() > inNamespace.size() + 3 && given.starts_with(inNamespace) &&
        _strnicmp(given.c_str() + inNamespace.size(), "COM", 3) == 0)
        if (const auto number = ComNumber(given.substr(inNamespace.size())))
            return {ComName(*number), ComPortPath(*number)};
    throw std::invalid_argument("not a port: " + given +
                                " (give a COM number, COMn, rfc2217://HOST:PORT or socket://HOST:PORT)");
}

// The device namespace: COM1 to COM9 open by their bare names too, COM10
// and above only so.
std::string ComPortPath(int number) { return R"(\\.\)" + ComName(number); }

namespace {

// A device's registry property as text ("" when it has none).
std::string TextProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return "";
    return Utf8(text);
}

// What the USB device itself calls its product (its product string), where
// Windows keeps it.
std::string BusReportedName(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    wchar_t text[512] = {};
    DEVPROPTYPE type = 0;
    if (!SetupDiGetDevicePropertyW(devices, &device, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                   reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t), nullptr, 0) ||
        type != DEVPROP_TYPE_STRING)
        return "";
    return Utf8(text);
}

// The COM name a port device was given ("PortName" in its device key).
std::string PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return "";
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? Utf8(name) : "";
}

// The four hexadecimal digits after `tag` ("VID_") in a device ID.
std::string IdField(const std::string& id, const std::string& tag) {
    const size_t at = id.find(tag);
    return at == std::string::npos ? "" : id.substr(at + tag.size(), 4);
}

// Vendor, product and serial number from the USB device the port belongs
// to: the port itself, or a device above it (a composite device's
// interface, an adapter's own bus driver). Its instance ID is
// USB\VID_vvvv&PID_pppp\SERIAL; Windows makes up an ID with '&' in it for
// a device that reports no serial number.
void ReadUsbDetails(DEVINST instance, SerialPortInfo& port) {
    for (DEVINST at = instance;;) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDW(at, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return;
        const std::string text = Utf8(id);
        if (text.starts_with("USB\\VID_") && text.find("&MI_") == std::string::npos) {
            port.vendorId = Printable(IdField(text, "VID_"));
            port.productId = Printable(IdField(text, "PID_"));
            const std::string last = text.substr(text.rfind('\\') + 1);
            if (last.find('&') == std::string::npos) port.serial = Printable(last);
            return;
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, at, 0) != CR_SUCCESS) return;
        at = parent;
    }
}

int ComNumberOf(const SerialPortInfo& port) {
    return port.comNames.empty() ? 0 : ComNumber(port.comNames.front()).value_or(0);
}

// The ports that Plug and Play knows, with their names and makers.
void AddPlugAndPlayPorts(std::vector<SerialPortInfo>& ports) {
    const HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const std::string name = PortNameOf(devices, device);
        if (!ComNumber(name)) continue;  // a printer port (LPT1) is of this class too
        SerialPortInfo port;
        port.path = ComPortPath(*ComNumber(name));
        port.comNames = {name};
        port.friendlyName = Printable(TextProperty(devices, device, SPDRP_FRIENDLYNAME));
        port.driver = Printable(TextProperty(devices, device, SPDRP_SERVICE));
        ReadUsbDetails(device.DevInst, port);
        if (!port.vendorId.empty()) {
            port.manufacturer = Printable(TextProperty(devices, device, SPDRP_MFG));
            port.product = Printable(BusReportedName(devices, device));
        }
        ports.push_back(std::move(port));
    }
    SetupDiDestroyDeviceInfoList(devices);
}

// Ports that only the serial drivers' own list names (older drivers, some
// virtual ports, Wine's): HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
void AddListedPorts(std::vector<SerialPortInfo>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t device[256] = {}, name[64] = {};
        DWORD deviceLength = 255, nameSize = sizeof name - sizeof(wchar_t), type = 0;
        if (RegEnumValueW(key, index, device, &deviceLength, nullptr, &type, reinterpret_cast<BYTE*>(name),
                          &nameSize) != ERROR_SUCCESS)
            break;
        const std::string com = Utf8(name);
        const auto number = ComNumber(com);
        if (type != REG_SZ || !number) continue;
        if (std::any_of(ports.begin(), ports.end(), [&](const auto& p) { return ComNumberOf(p) == *number; }))
            continue;
        SerialPortInfo port;
        port.path = ComPortPath(*number);
        port.comNames = {ComName(*number)};
        port.driver = Printable(Utf8(device));  // the device its driver made: \Device\Serial0
        ports.push_back(std::move(port));
    }
    RegCloseKey(key);
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& /*root: Linux only*/, bool /*findHolders: Linux only*/) {
    std::vector<SerialPortInfo> ports;
    AddPlugAndPlayPorts(ports);
    AddListedPorts(ports);
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return ComNumberOf(a) < ComNumberOf(b); });
    return ports;
}

}  // namespace vmtr
