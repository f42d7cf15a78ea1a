# Cross toolchain for the LM3S811: Cortex-M3, Thumb-2, freestanding C++.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m3)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -fno-ipa-icf: the default and fault handlers are identical loops that must
# keep addresses of their own. -fno-tree-loop-distribute-patterns: copy and
# clear loops stay loops instead of becoming memcpy/memset calls.
# -fno-delete-null-pointer-checks: address 0 is flash (the vector table).
# -g: DWARF for gdb (types, lines, locals); it changes no code and no
# loaded section, so the .bin, the .hex and the sizes stay as they were.
set(cpu "-mcpu=cortex-m3 -mthumb")
set(debug "-g")
set(CMAKE_C_FLAGS_INIT "${cpu} ${debug} -Os -ffunction-sections -fdata-sections -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT
    "${cpu} ${debug} -Os -ffunction-sections -fdata-sections -ffreestanding -fno-exceptions -fno-rtti \
-fno-threadsafe-statics -fno-use-cxa-atexit -fno-ipa-icf -fno-tree-loop-distribute-patterns -fno-delete-null-pointer-checks -fstack-usage -fcallgraph-info=su")
set(CMAKE_ASM_FLAGS_INIT "${cpu} ${debug}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${cpu} -nostdlib -nostartfiles -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
