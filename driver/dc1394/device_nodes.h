// The device nodes of the IIDC cameras attached, read from sysfs, for the hint given when a
// camera exists that this user may not open.
#pragma once

#include <string>
#include <vector>

namespace dc1394_nodes {

// /dev/fwN of each FireWire device with an IIDC unit (not the host controller's own node, not
// disks), and /dev/bus/usb/BBB/DDD of each USB device of the vendor whose USB IIDC cameras
// libdc1394's USB back end drives. sys: the sysfs root.
std::vector<std::string> cameraDeviceNodes(const std::string& sys = "/sys");

} // namespace dc1394_nodes
