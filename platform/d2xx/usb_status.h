#pragma once
// How results of libusb and libftdi1 become D2XX statuses. Kept apart from the USB back end so the
// mapping can be checked without a board.

#include "d2xx.h"

namespace d2xx {

// A libusb_bulk_transfer (or other libusb) result: a time-out is FT_IO_ERROR, a board that went
// away (no device, stalled pipe, I/O error) is FT_DEVICE_NOT_FOUND.
FT_STATUS statusFromLibusb(int libusbResult);

// An ftdi_usb_open_dev result: a board that exists but cannot be had (claimed by another program,
// no access rights, kernel driver not detachable) is FT_DEVICE_NOT_OPENED.
FT_STATUS statusFromFtdiOpen(int ftdiResult);

// The result of a libftdi1 configuration call (0 or a negative code).
FT_STATUS statusFromFtdiCall(int ftdiResult);

// How many channels (interfaces) a chip with this USB product id has. Boards with more than one
// channel are listed once per channel, the serial number followed by 'A', 'B', ...
int usbChannelCount(int productId);

// The FT_DEVICE_* type of a chip, from its bcdDevice release number.
ULONG deviceTypeFromRelease(int bcdDevice);

} // namespace d2xx
