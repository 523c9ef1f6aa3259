#pragma once

#include <mutex>

namespace vl {

// The GeoIP lookup's managed state: the database, loaded on first use.
struct GeoState {
  std::mutex mu;
};

}  // namespace vl
