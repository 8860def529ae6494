# Toolchain file of the ThreadSanitizer build (CMake preset tsan): clang,
# frame pointers kept for the reports.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT "-fsanitize=thread -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_INIT "-fsanitize=thread -fno-omit-frame-pointer")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fsanitize=thread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fsanitize=thread")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fsanitize=thread")
