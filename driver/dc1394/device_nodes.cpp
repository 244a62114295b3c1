#include "driver/dc1394/device_nodes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>

namespace dc1394_nodes {
namespace {

// The unit specifier of an IIDC camera in a FireWire unit directory.
constexpr const char* kIidcSpecifier = "0x00a02d";

std::string readFirstLine(const std::string& path) {
    std::string line;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[64];
        if (std::fgets(buf, sizeof buf, f) != nullptr) {
            line = buf;
        }
        std::fclose(f);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// The FireWire nodes (fw1, ...) that have an IIDC unit: cameras, not the host controller's
// own node or other devices.
std::vector<std::string> iidcFirewireNodes(const std::string& sys) {
    std::vector<std::string> nodes;
    const std::string fw = sys + "/bus/firewire/devices/";
    if (DIR* dir = opendir(fw.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string unit = e->d_name;
            const std::size_t dot = unit.find('.');
            if (unit.compare(0, 2, "fw") != 0 || dot == std::string::npos ||
                readFirstLine(fw + unit + "/specifier_id") != kIidcSpecifier) {
                continue;
            }
            const std::string node = "/dev/" + unit.substr(0, dot);
            if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) {
                nodes.push_back(node);
            }
        }
        closedir(dir);
    }
    return nodes;
}

} // namespace

std::vector<std::string> cameraDeviceNodes(const std::string& sys) {
    std::vector<std::string> nodes = iidcFirewireNodes(sys);
    const std::string usb = sys + "/bus/usb/devices/";
    if (DIR* dir = opendir(usb.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string base = usb + e->d_name + "/";
            if (e->d_name[0] == '.' || readFirstLine(base + "idVendor") != "1e10") {
                continue;
            }
            const int bus = std::atoi(readFirstLine(base + "busnum").c_str());
            const int devnum = std::atoi(readFirstLine(base + "devnum").c_str());
            char path[64];
            std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus, devnum);
            nodes.push_back(path);
        }
        closedir(dir);
    }
    return nodes;
}

} // namespace dc1394_nodes
