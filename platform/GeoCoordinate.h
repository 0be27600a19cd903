#pragma once

#include <cmath>

namespace platform {

// A place on Earth in degrees, as photos and videos record it.
struct GeoCoordinate {
    double latitude = 0;
    double longitude = 0;

    // Latitude within ±90 and longitude within ±180.
    bool isValid() const {
        return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 &&
               std::fabs(longitude) <= 180;
    }
    friend bool operator==(const GeoCoordinate&, const GeoCoordinate&) = default;
};

}  // namespace platform
