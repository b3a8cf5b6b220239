#pragma once
// Screenshots for a person to look at: written only when SV_SCREENSHOT_DIR
// names a folder, once per scale factor (QT_SCALE_FACTOR, 1 when unset),
// which the file name carries.
#include <cstdlib>
#include <string>

namespace svtest {

inline bool ShotsWanted() { return std::getenv("SV_SCREENSHOT_DIR") != nullptr; }

inline std::string ShotFolder() {
    const char* folder = std::getenv("SV_SCREENSHOT_DIR");
    return folder ? folder : ".";
}

// <SV_SCREENSHOT_DIR>/<Name>-x<scale>.png
inline std::string ShotPath(const std::string& name) {
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    return ShotFolder() + "/" + name + "-x" + (scale && *scale ? scale : "1") + ".png";
}

}  // namespace svtest
