#pragma once
// What a Super I/O temperature input reads when no sensor is wired to it: the
// chip's register shows its extreme -128 or 127 °C (signed) or 255 °C
// (unsigned), all exact whole degrees. Such a reading is no temperature.

namespace storage_reader {

inline bool isUnconnectedTemperature(double celsius) {
    return celsius == -128.0 || celsius == 127.0 || celsius == 255.0;
}

}  // namespace storage_reader
