// A vault file brought in through the dispatcher, as the import dialog brings in the file the user
// picked: imported, unlocked with the password of the seed vault, its rows listed.
#include "app_harness.hpp"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static vl::fuzz::AppHarness harness(vl::fuzz::scratch_folder() / "data");
  fs::path file = vl::fuzz::scratch_folder() / "picked.db";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  harness.call("vault_lock", "{}");
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(harness.app().data_dir(), ec)) fs::remove_all(entry.path(), ec);

  vl::Json src{{"src", file.string()}};
  auto imported = harness.call("import_vault", src.dump());
  if (!imported.ok()) return 0;
  harness.call("vault_status", "{}");
  auto unlocked = harness.call("vault_unlock", R"({"master":"golden master password"})");
  if (!unlocked.ok()) return 0;
  harness.call("list_connections", "{}");
  harness.call("list_backups", "{}");
  return 0;
}
