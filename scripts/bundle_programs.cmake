# Compiles the networks' OpenCL programs for this machine's device into the bundles, so that the
# first photograph reads them instead of waiting for the compiler: zvprograms fills the plug-in
# bundle's Contents/Resources/programs/, which is then copied into the application's (both ship
# the same models, hence the same programs). Programs of earlier models or kernel texts are
# removed first. A failure only warns: the first photograph then compiles the programs.
#   cmake -DZVPROGRAMS=<zvprograms> -DPLUGIN_RESOURCES=<dir> -DAPP_RESOURCES=<dir>
#         [-DSTAMP=<file>] -P bundle_programs.cmake
foreach(resources ${PLUGIN_RESOURCES} ${APP_RESOURCES})
  file(REMOVE_RECURSE ${resources}/programs)
endforeach()
execute_process(COMMAND ${ZVPROGRAMS} ${PLUGIN_RESOURCES} RESULT_VARIABLE failed)
if(failed)
  message(WARNING "zvprograms failed: the first photograph compiles the programs instead")
endif()
# The programs that were compiled (all of them, unless it failed) serve both bundles.
if(EXISTS ${PLUGIN_RESOURCES}/programs)
  file(COPY ${PLUGIN_RESOURCES}/programs DESTINATION ${APP_RESOURCES})
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
