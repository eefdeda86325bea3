# Builds the front end into OUT_DIR: `npm ci` first when ui/node_modules is missing or older than
# package-lock.json, then `npm run build`.
set(lock ${UI_DIR}/package-lock.json)
set(installed ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${lock} IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir
  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The front end's build failed")
endif()
file(TOUCH ${STAMP})
