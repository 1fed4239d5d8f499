# VELMAR.COM: the program, the portable part of the platform and the DOS
# platform, built for real mode (clang -m16: 32-bit code with operand
# prefixes, run in one 16-bit segment), linked by lld at offset 0x100 and
# turned into a flat .COM by objcopy. Included by the top CMakeLists.txt when
# clang is there, with VELMAR_CLANGXX, VELMAR_SOURCES, VELMAR_PORTABLE_SOURCES
# and VELMAR_FREESTANDING_FLAGS set. Its objects are compiled wherever clang
# is (the target freestanding: they are the check that src/ builds without a
# library); where ld.lld and objcopy are there too it sets VELMAR_COM_FILE and
# the target velmar_com. A new source of the DOS program is one line of
# dos_sources; the headers each object includes come from the compiler.
set(dos_dir ${CMAKE_BINARY_DIR}/dos)
set(dos_script ${CMAKE_SOURCE_DIR}/platform/dos/velmar.ld)
set(dos_sources
  ${VELMAR_SOURCES}
  ${VELMAR_PORTABLE_SOURCES}
  platform/dos/scan.cpp
  platform/dos/replace_aside.cpp
  platform/dos/start.cpp
  platform/dos/critical.cpp
  platform/dos/console.cpp
  platform/dos/serial.cpp
  platform/dos/clock.cpp
  platform/dos/local_time.cpp
  platform/dos/files.cpp
  platform/dos/lock.cpp
  platform/dos/names.cpp
  platform/dos/memory.cpp
)
# Each function and object in its own section, so that the linker drops
# what nothing calls. The .COM is built for size: -Oz, optimised whole at the
# link (-flto: about 950 bytes less than file by file), and the first three arguments of every
# function in registers (-mregparm=3), which also the compiler's own calls
# to memcpy and memset follow, as memory.cpp is built the same way. Nothing
# outside C++ calls a function with arguments: the start-up code calls
# dos_start without any, and the interrupt handlers are assembly.
# The one segment holds the program, the streams' 27 KiB and the stack. A
# file call costs DOSBox far more than the bytes it moves: a lone reader (the
# lookup) takes all 27 KiB, and the rewrite's reader 19 KiB beside its
# writer's 8 KiB (the writer mostly writes straight from the reader's buffer).
# What the program needs of the segment comes out of these buffers.
# The folder pass borrows them for its block of 64 records.
set(dos_flags ${VELMAR_FREESTANDING_FLAGS} -Oz -flto -mregparm=3 -ffunction-sections -fdata-sections
  -DVELMAR_STREAM_BUFFER=8192 -DVELMAR_STREAM_FIRST=19456 -DVELMAR_STREAM_ALONE=27648 -DVELMAR_STREAM_SLOTS=2)

# Compiles source into object with dos_flags and the flags that follow
# comment; clang writes the headers that it read into a depfile beside the
# object, by which the build knows when to compile it again.
function(dos_compile object source comment)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dos_dir}/obj
    COMMAND ${VELMAR_CLANGXX} ${dos_flags} ${ARGN} -MD -MF ${object}.d -c ${CMAKE_SOURCE_DIR}/${source}
            -o ${object}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    DEPFILE ${object}.d
    COMMENT "${comment}"
    VERBATIM)
endfunction()

set(dos_objects)
foreach(source ${dos_sources})
  string(REGEX REPLACE "[/.]" "_" stem ${source})
  set(object ${dos_dir}/obj/${stem}.o)
  dos_compile(${object} ${source} "DOS: compiling ${source}")
  list(APPEND dos_objects ${object})
endforeach()
add_custom_target(freestanding ALL DEPENDS ${dos_objects})

find_program(VELMAR_LLD NAMES ld.lld ld.lld-14)
find_program(VELMAR_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 objcopy)
if(NOT VELMAR_LLD OR NOT VELMAR_OBJCOPY)
  message(STATUS "VELMAR.COM is not built, only compiled: ld.lld or objcopy is missing")
  return()
endif()
set(VELMAR_COM_FILE ${dos_dir}/VELMAR.COM)

add_custom_command(OUTPUT ${VELMAR_COM_FILE}
  COMMAND ${VELMAR_LLD} -m elf_i386 -T ${dos_script} --gc-sections -Map=${dos_dir}/velmar.map
          -o ${dos_dir}/velmar.elf ${dos_objects}
  COMMAND ${VELMAR_OBJCOPY} -O binary ${dos_dir}/velmar.elf ${VELMAR_COM_FILE}
  DEPENDS ${dos_objects} ${dos_script}
  COMMENT "DOS: linking VELMAR.COM"
  VERBATIM)
add_custom_target(velmar_com ALL DEPENDS ${VELMAR_COM_FILE})

# Variants of VELMAR.COM for the benches, each with one source built with one
# definition more: the stack probe (PROBE.COM, whose end says how deep its
# stack went, for bench/dos_stack.py, which sizes the stack of the linker
# script), and NOWAIT.COM, whose lock is held without the wait for its mark's
# read-back (bench/qemu_costs.py prints the runs beside VELMAR.COM's: what the
# confirmation costs). Neither is shipped.
function(dos_variant target file source definition)
  string(REGEX REPLACE "[/.]" "_" stem ${source})
  set(object ${dos_dir}/obj/${stem}_${target}.o)
  dos_compile(${object} ${source} "DOS: compiling ${source} for ${file}" -D${definition})
  set(objects ${dos_objects})
  list(REMOVE_ITEM objects ${dos_dir}/obj/${stem}.o)
  add_custom_command(OUTPUT ${dos_dir}/${file}
    COMMAND ${VELMAR_LLD} -m elf_i386 -T ${dos_script} --gc-sections -o ${dos_dir}/${target}.elf ${objects}
            ${object}
    COMMAND ${VELMAR_OBJCOPY} -O binary ${dos_dir}/${target}.elf ${dos_dir}/${file}
    DEPENDS ${objects} ${object} ${dos_script}
    COMMENT "DOS: linking ${file}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${dos_dir}/${file})
endfunction()
dos_variant(velmar_stack_probe PROBE.COM platform/dos/start.cpp VELMAR_STACK_PROBE)
dos_variant(velmar_no_wait NOWAIT.COM platform/dos/lock.cpp VELMAR_NO_CONFIRM_WAIT)
