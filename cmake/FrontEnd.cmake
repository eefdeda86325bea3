# The front end's build and the asset table made of it: sets QM_EMBEDDED_ASSETS to the generated source that
# holds the built files and the settings of config/ as Brotli-compressed records.
add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE platform_desktop)

# A second build of the same sources (the sanitizer builds) can embed the front end that another build folder
# made, re-embedding whenever that one builds it anew, instead of building it again.
set(QM_FRONT_END_FROM "" CACHE PATH "A build folder whose built front end (ui-dist/) this build embeds")
set(ui_dir ${PROJECT_SOURCE_DIR}/ui)
if(QM_FRONT_END_FROM)
  set(ui_out ${QM_FRONT_END_FROM}/ui-dist)
  set(ui_stamp ${QM_FRONT_END_FROM}/ui-dist.stamp)
  if(NOT EXISTS ${ui_stamp})
    message(FATAL_ERROR "QM_FRONT_END_FROM: ${QM_FRONT_END_FROM} holds no built front end; build it first")
  endif()
else()
  set(ui_out ${PROJECT_BINARY_DIR}/ui-dist)
  set(ui_stamp ${PROJECT_BINARY_DIR}/ui-dist.stamp)
  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS ${ui_dir}/src/* ${ui_dir}/public/*)
  list(APPEND ui_inputs ${ui_dir}/index.html ${ui_dir}/package.json ${ui_dir}/package-lock.json
    ${ui_dir}/vite.config.ts ${ui_dir}/tsconfig.json)
  list(FILTER ui_inputs EXCLUDE REGEX "\\.test\\.[jt]sx?$")
  add_custom_command(OUTPUT ${ui_stamp}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ui_dir} -DNPM=${NPM_EXECUTABLE} -DOUT_DIR=${ui_out} -DSTAMP=${ui_stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/build_ui.cmake
    DEPENDS ${ui_inputs} ${PROJECT_SOURCE_DIR}/cmake/build_ui.cmake
    COMMENT "Building the front end" USES_TERMINAL VERBATIM)
  # A target of its own, waiting for nothing: the front end builds from the start, beside the C++ sources.
  add_custom_target(quivermantle_front_end DEPENDS ${ui_stamp})
endif()

set(config_dir ${PROJECT_SOURCE_DIR}/config)
set(QM_EMBEDDED_ASSETS ${PROJECT_BINARY_DIR}/generated/src/embedded_assets.cpp)
add_custom_command(OUTPUT ${QM_EMBEDDED_ASSETS}
  COMMAND embed_assets ${QM_EMBEDDED_ASSETS} ${ui_out} ${config_dir}/app.json ${config_dir}/plugins.json
          ${config_dir}/updater.pub ${PROJECT_VERSION} ${QM_APP_IDENTIFIER}
  DEPENDS embed_assets ${ui_stamp} ${config_dir}/app.json ${config_dir}/plugins.json ${config_dir}/updater.pub
  COMMENT "Embedding the front end" VERBATIM)
