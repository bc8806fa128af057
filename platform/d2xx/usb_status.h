#pragma once
// How results of libusb and libftdi1 become D2XX statuses. Kept apart from the USB back end so the
// mapping can be checked without a board.

#include "d2xx.h"

namespace d2xx {

// A libusb_bulk_transfer (or other libusb) result: only LIBUSB_ERROR_NO_DEVICE means that the board
// went away (FT_DEVICE_NOT_FOUND); a time-out, a stalled endpoint or a bus error is FT_IO_ERROR.
FT_STATUS statusFromLibusb(int libusbResult);

// An ftdi_usb_open_dev result (libftdi1 1.5): a board that exists but cannot be had (claimed by
// another program, no access rights, a kernel driver that cannot be detached) is
// FT_DEVICE_NOT_OPENED; a request after the claim that failed is FT_IO_ERROR.
FT_STATUS statusFromFtdiOpen(int ftdiResult);

// The result of a libftdi1 configuration call (0 or a negative code).
FT_STATUS statusFromFtdiCall(int ftdiResult);

// The FT_DEVICE_* type of a chip, from its bcdDevice release number.
ULONG deviceTypeFromRelease(int bcdDevice);

} // namespace d2xx
