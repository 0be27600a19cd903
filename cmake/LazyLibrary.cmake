# tw_lazy_libraries(<executable> <name>...)
# Links each named shared library (as find_library finds it: avformat, heif…)
# into the executable so that it is opened on the first call of one of its
# functions, not at start: a program whose first screen uses none of them
# starts without mapping and relocating them and the many libraries they pull
# in. Every function the library exports gets a stand-in of the same name
# (hidden, so the library's own calls never bind to it) that jumps through a
# table; the table's first entries lead to platform/LazyLibrary.cpp, which
# opens the library and fills it. Each library is made known to that file at
# start, so code can ask platform::libraryAvailable() before its first call. Data the library exports cannot be reached
# this way: a program that uses any keeps linking the library as before,
# which still works, only without the gain. x86-64 only, and not in the
# sanitizer build; there the libraries are linked as usual.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT TW_SANITIZE)
  set(TW_LAZY_LIBRARIES ON)
else()
  set(TW_LAZY_LIBRARIES OFF)
endif()

function(tw_lazy_libraries target)
  if(NOT TW_LAZY_LIBRARIES)
    target_link_libraries(${target} PRIVATE ${ARGN})
    return()
  endif()
  foreach(name ${ARGN})
    string(MAKE_C_IDENTIFIER "${name}" id)
    set(stub ${CMAKE_BINARY_DIR}/lazy/tw_lazy_${id}.cpp)
    if(NOT TARGET tw_lazy_${id})
      find_library(TW_LAZY_${id}_PATH NAMES ${name})
      if(NOT TW_LAZY_${id}_PATH)
        message(FATAL_ERROR "tw_lazy_libraries: no library ${name}")
      endif()
      set(path ${TW_LAZY_${id}_PATH})
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${path} OUTPUT_VARIABLE header RESULT_VARIABLE failed)
      string(REGEX MATCH "SONAME +([^\n ]+)" _ "${header}")
      set(soname ${CMAKE_MATCH_1})
      execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${path} OUTPUT_VARIABLE listing RESULT_VARIABLE failed2)
      if(failed OR failed2 OR NOT soname)
        message(FATAL_ERROR "tw_lazy_libraries: cannot read ${path}")
      endif()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
      # Functions only ("T", and "i" for those chosen at load time), each once.
      string(REGEX MATCHALL "[^\n]+" lines "${listing}")
      set(symbols)
      foreach(line ${lines})
        if(line MATCHES "^[0-9a-fA-F]+ [Ti] ([A-Za-z_][A-Za-z0-9_]*)(@.*)?$")
          list(APPEND symbols ${CMAKE_MATCH_1})
        endif()
      endforeach()
      list(REMOVE_DUPLICATES symbols)
      list(LENGTH symbols count)
      set(names "")
      set(pointers "")
      set(table "")
      set(jumps "")
      set(entries "")
      set(i 0)
      foreach(symbol ${symbols})
        math(EXPR offset "${i} * 8")
        string(APPEND names ".Ln${i}: .asciz \"${symbol}\"\n")
        string(APPEND pointers "    .quad .Ln${i}\n")
        string(APPEND table "    .quad .Lr${i}\n")
        string(APPEND jumps "    .globl ${symbol}\n    .hidden ${symbol}\n    .type ${symbol}, @function\n${symbol}:\n    jmp *.Ltable+${offset}(%rip)\n")
        string(APPEND entries ".Lr${i}:\n    movl $${i}, %r11d\n    jmp .Lresolve\n")
        math(EXPR i "${i} + 1")
      endforeach()
      file(CONFIGURE OUTPUT ${stub} @ONLY CONTENT [==[
// Made by cmake/LazyLibrary.cmake for @soname@ (@count@ functions).
__asm__(R"(
    .section .rodata
.Lsoname: .asciz "@soname@"
@names@
    .data
    .p2align 3
.Lnames:
@pointers@
.Ltable:
@table@
.Llibrary:
    .quad .Lsoname
    .quad @count@
    .quad .Lnames
    .quad .Ltable
    .quad 0
    .section .init_array,"aw"
    .p2align 3
    .quad .Lregister
    .text
# Makes the library known before main, so libraryAvailable() can find it.
.Lregister:
    leaq .Llibrary(%rip), %rdi
    jmp tw_lazy_library_register
@jumps@
@entries@
# Keeps every argument register (the count of vector arguments in %al of a
# variadic call included) across the call that finds the function.
.Lresolve:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    pushq %r11
    subq $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    leaq .Llibrary(%rip), %rdi
    movq %r11, %rsi
    call tw_lazy_library_resolve
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $136, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %rbp
    jmp *%r11
    .section .note.GNU-stack,"",@progbits
)");
]==])
      add_library(tw_lazy_${id} OBJECT ${stub})
      set_target_properties(tw_lazy_${id} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    endif()
    # The stand-ins come before every library on the link line, so they
    # answer the calls, and --as-needed then drops the real library.
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:tw_lazy_${id}>)
  endforeach()
  # The resolver sits in a static library; only the stand-ins ask for it.
  target_link_libraries(${target} PRIVATE tw_platform)
  # Where the linker keeps every library named by default, ask it not to.
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()
