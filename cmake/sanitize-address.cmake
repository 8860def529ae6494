# Toolchain file of the AddressSanitizer + UndefinedBehaviorSanitizer build
# (CMake preset asan): clang, every report fatal, frame pointers kept for the
# stack traces. The flags are forced into the cache at every configure, so
# that the folder always holds exactly these.
#
# Every executable and library links one shared sanitizer runtime, found
# through an rpath: the C and C++ test programs and Python (which preloads
# the runtime to load the instrumented extension module) then agree on it.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
execute_process(COMMAND clang -print-file-name=libclang_rt.asan-x86_64.so
                OUTPUT_VARIABLE kelvara_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(kelvara_asan_runtime_dir "${kelvara_asan_runtime}" DIRECTORY)
set(kelvara_sanitize "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
set(kelvara_sanitize_link "-fsanitize=address,undefined -shared-libsan -Wl,-rpath,${kelvara_asan_runtime_dir}")
set(CMAKE_C_FLAGS "${kelvara_sanitize}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS "${kelvara_sanitize}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS "${kelvara_sanitize_link}" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS "${kelvara_sanitize_link}" CACHE STRING "" FORCE)
set(CMAKE_MODULE_LINKER_FLAGS "${kelvara_sanitize_link}" CACHE STRING "" FORCE)
