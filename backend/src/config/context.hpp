// The application context: everything the shell is built from, made once at start on a thread
// of its own and read-only afterwards.
#pragma once

#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "config/capability.hpp"

namespace vl {

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  Capability capability;
};

inline AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.config = build_app_config();
  ctx.assets = &assets;
  ctx.capability = Capability::build();
  return ctx;
}

}  // namespace vl
