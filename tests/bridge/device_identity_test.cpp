// SPDX-License-Identifier: MIT
// A USB adapter is known by what it says of itself: another adapter that takes its ttyUSBn number
// is not it, and it is found again under another number by its stable name. The device tree
// (sysfs) and udev's stable names are folders of the test's own here, and pseudo-terminals'
// nodes stand in for the adapters' (a test cannot plug adapters in).
#include "bridge/serial/device_identity.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// A device node: a terminal of the system's instance (only looked at here, never opened by path).
class Node
{
public:
    Node()
    {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        path_ = name;
    }
    ~Node()
    {
        ::close(master_);
        ::close(slave_);
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    const std::string &path() const { return path_; }

private:
    int master_ = -1, slave_ = -1;
    std::string path_;
};

// What sysfs and udev show of USB adapters, in a folder of the test's own.
class UsbTree
{
public:
    DeviceRoots roots() const
    {
        return {(dir_.path() / "sys/dev/char").string(), (dir_.path() / "by-id").string()};
    }
    std::string byId(const std::string &name) const { return (dir_.path() / "by-id" / name); }

    // The node is an adapter's, plugged into `port` ("1-1.2"), first interface.
    void plug(const Node &node, const std::string &serial, const std::string &port,
        const std::string &stableName)
    {
        struct stat st = {};
        ASSERT_EQ(::stat(node.path().c_str(), &st), 0);
        const fs::path device = dir_.path() / "sys/devices/pci0000:00/usb1" / port;
        const fs::path tty = device / (port + ":1.0") / "ttyUSB" / "tty";
        fs::create_directories(tty);
        std::ofstream(device / "idVendor") << "0403\n";
        std::ofstream(device / "idProduct") << "6001\n";
        fs::remove(device / "serial");
        if (!serial.empty())
            std::ofstream(device / "serial") << serial << "\n";
        const fs::path chars = dir_.path() / "sys/dev/char";
        fs::create_directories(chars);
        const fs::path link
            = chars / (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
        fs::remove(link);
        fs::create_symlink(tty, link);
        fs::create_directories(dir_.path() / "by-id");
        fs::create_symlink(node.path(), byId(stableName));
    }
    void unplug(const std::string &stableName) { fs::remove(byId(stableName)); }

private:
    TempDir dir_ {"usb-tree"};
};

} // namespace

TEST(DeviceIdentity, AUsbAdapterIsKnownByItsSerialNumberNotByItsNumber)
{
    const Node usb0, usb1; // ttyUSB0 and ttyUSB1
    UsbTree tree;
    const DeviceRoots roots = tree.roots();
    const char *ours = "usb-FTDI_FT232R_USB_UART_A10K3JQ5-if00-port0";
    tree.plug(usb0, "A10K3JQ5", "1-1.2", ours);

    // Opened as ttyUSB0: its stable name is learnt.
    const auto was = IdentifyDevice(usb0.path(), roots);
    ASSERT_TRUE(was);
    EXPECT_EQ(was->usb, "0403:6001 serial A10K3JQ5 interface 1.0");
    EXPECT_EQ(was->stableName, tree.byId(ours));
    DeviceSearch search = FindDeviceAgain(*was, roots);
    EXPECT_EQ(search.verdict, DeviceSearch::Verdict::Same);
    EXPECT_EQ(search.openPath, usb0.path());

    // Pulled; another adapter takes ttyUSB0: not ours.
    tree.unplug(ours);
    tree.plug(usb0, "B2000XYZ", "1-1.3", "usb-FTDI_FT232R_USB_UART_B2000XYZ-if00-port0");
    search = FindDeviceAgain(*was, roots);
    EXPECT_EQ(search.verdict, DeviceSearch::Verdict::Other);
    ASSERT_TRUE(search.other);
    EXPECT_EQ(search.other->usb, "0403:6001 serial B2000XYZ interface 1.0");
    EXPECT_EQ(search.other->describe(),
        "USB device 0403:6001 serial B2000XYZ interface 1.0 ("
            + tree.byId("usb-FTDI_FT232R_USB_UART_B2000XYZ-if00-port0") + ")");

    // Ours is back, as ttyUSB1, in another port: found by its stable name.
    tree.plug(usb1, "A10K3JQ5", "1-1.4", ours);
    search = FindDeviceAgain(*was, roots);
    EXPECT_EQ(search.verdict, DeviceSearch::Verdict::Same);
    EXPECT_EQ(search.openPath, usb1.path());
}

TEST(DeviceIdentity, AnAdapterWithoutASerialNumberIsKnownByItsPort)
{
    const Node usb0;
    UsbTree tree;
    const DeviceRoots roots = tree.roots();
    tree.plug(usb0, "", "1-1.2", "usb-FTDI_FT232R_USB_UART-if00-port0");
    const auto was = IdentifyDevice(usb0.path(), roots);
    ASSERT_TRUE(was);
    EXPECT_EQ(was->usb, "0403:6001 at 1-1.2 interface 1.0");

    // One of the same kind, in another port, under the number.
    tree.unplug("usb-FTDI_FT232R_USB_UART-if00-port0");
    tree.plug(usb0, "", "1-1.3", "usb-FTDI_FT232R_USB_UART-if00-port0");
    EXPECT_EQ(FindDeviceAgain(*was, roots).verdict, DeviceSearch::Verdict::Other);

    // Back in its port.
    tree.unplug("usb-FTDI_FT232R_USB_UART-if00-port0");
    tree.plug(usb0, "", "1-1.2", "usb-FTDI_FT232R_USB_UART-if00-port0");
    EXPECT_EQ(FindDeviceAgain(*was, roots).verdict, DeviceSearch::Verdict::Same);

    // Gone: nothing to open.
    const auto gone = IdentifyDevice("/dev/velmaro-no-such-tty", roots);
    EXPECT_FALSE(gone);
}
