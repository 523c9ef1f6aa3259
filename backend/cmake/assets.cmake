# The embedded web interface and the shell's bridge script, generated at build time by a small
# program of ours (backend/tools/assetgen.cpp).
#
# Every file below VORLINDE_WEB_DIST becomes one Brotli stream in the library `vorlinde_assets`;
# without a built interface the library holds one page that says so, so backend-only builds work.

add_executable(vorlinde_assetgen tools/assetgen.cpp)
target_include_directories(vorlinde_assetgen PRIVATE src)
target_link_libraries(vorlinde_assetgen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(VORLINDE_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(GLOB_RECURSE VORLINDE_DIST_FILES CONFIGURE_DEPENDS "${VORLINDE_WEB_DIST}/*")
# The list of files itself is a dependency, so that a removed file (or a removed interface)
# regenerates the table too; file(CONFIGURE) only touches it when the list changes.
string(REPLACE ";" "\n" VORLINDE_DIST_LIST "${VORLINDE_DIST_FILES}")
file(CONFIGURE OUTPUT ${VORLINDE_GENERATED}/web_dist_files.txt CONTENT "${VORLINDE_DIST_LIST}\n" @ONLY)

set(VORLINDE_ASSETS_CPP ${VORLINDE_GENERATED}/embedded_assets.cpp)
set(VORLINDE_ASSETS_BIN ${VORLINDE_GENERATED}/embedded_assets.bin)
# The generator leaves its two files untouched when their content is the same (so that a rebuilt
# but identical interface recompiles and relinks nothing); the stamp is what records that this
# step ran, or an interface rebuilt to the same bytes would be embedded again on every build.
set(VORLINDE_ASSETS_STAMP ${VORLINDE_GENERATED}/embedded_assets.stamp)
add_custom_command(
  OUTPUT ${VORLINDE_ASSETS_STAMP}
  BYPRODUCTS ${VORLINDE_ASSETS_CPP} ${VORLINDE_ASSETS_BIN}
  COMMAND vorlinde_assetgen "${VORLINDE_WEB_DIST}" ${VORLINDE_ASSETS_CPP} ${VORLINDE_ASSETS_BIN}
  COMMAND ${CMAKE_COMMAND} -E touch ${VORLINDE_ASSETS_STAMP}
  DEPENDS vorlinde_assetgen ${VORLINDE_DIST_FILES} ${VORLINDE_GENERATED}/web_dist_files.txt
  COMMENT "Embedding the web interface from ${VORLINDE_WEB_DIST}"
  VERBATIM)
add_custom_target(vorlinde_assets_embed DEPENDS ${VORLINDE_ASSETS_STAMP})
set_source_files_properties(${VORLINDE_ASSETS_CPP} PROPERTIES OBJECT_DEPENDS ${VORLINDE_ASSETS_BIN})
add_library(vorlinde_assets STATIC ${VORLINDE_ASSETS_CPP})
add_dependencies(vorlinde_assets vorlinde_assets_embed)
target_include_directories(vorlinde_assets PRIVATE src)

# The script the shell injects into the interface's pages, kept as a .js file in the sources.
set(VORLINDE_BRIDGE_JS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/bridge.js)
set(VORLINDE_BRIDGE_CPP ${VORLINDE_GENERATED}/bridge_script.cpp)
add_custom_command(
  OUTPUT ${VORLINDE_BRIDGE_CPP}
  COMMAND vorlinde_assetgen --embed-text vl::shell::kBridgeScript ${VORLINDE_BRIDGE_JS} ${VORLINDE_BRIDGE_CPP}
  DEPENDS vorlinde_assetgen ${VORLINDE_BRIDGE_JS}
  COMMENT "Embedding the bridge script"
  VERBATIM)
target_sources(vorlinde_shell PRIVATE ${VORLINDE_BRIDGE_CPP})
