quarn_test(scrivel_test LABELS logging unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/scrivel_test.cpp ${CMAKE_CURRENT_LIST_DIR}/c_caller.c
           DEPS Scrivel)

# Loads the built library by path, as a plug-in host would, and links nothing of it.
quarn_test(scrivel_dlopen_test LABELS logging unit
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlopen_test.cpp DEPS ${CMAKE_DL_LIBS})
if(TARGET scrivel_dlopen_test)
  # The file name only (the test finds it in the build's lib/): a build folder in a definition
  # would make this object miss the compiler cache in every other clone.
  target_compile_definitions(scrivel_dlopen_test PRIVATE SCRIVEL_SO_NAME="$<TARGET_FILE_NAME:Scrivel>")
  add_dependencies(scrivel_dlopen_test Scrivel)
endif()
