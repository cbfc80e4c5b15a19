# Precompiled headers: the standard library and fmt, plus gtest for the
# tests, parsed once per kind of target instead of in every source file
# (they are most of a source file's compile time). Each kind is compiled
# once, in a target of its own, and reused by every target of that kind;
# targets that link Qt are built position-independent and need their own.
# The sanitizer and fuzz builds turn this off, so that a missing #include
# still fails somewhere.
option(CORVANE_PCH "Reuse precompiled standard, fmt and gtest headers" ON)

set(CORVANE_PCH_BASE
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view> <thread>
  <utility> <variant> <vector> <fmt/format.h>)

function(_corvane_pch_doador nome pic teste)
  set(fonte ${PROJECT_BINARY_DIR}/pch/${nome}.cpp)
  if(NOT EXISTS ${fonte})
    file(WRITE ${fonte} "")
  endif()
  add_library(${nome} STATIC ${fonte})
  set_target_properties(${nome} PROPERTIES POSITION_INDEPENDENT_CODE ${pic})
  target_link_libraries(${nome} PRIVATE fmt::fmt)
  target_precompile_headers(${nome} PRIVATE ${CORVANE_PCH_BASE})
  if(teste)
    target_link_libraries(${nome} PRIVATE GTest::gtest)
    target_precompile_headers(${nome} PRIVATE <gtest/gtest.h>)
  endif()
endfunction()

# True in saida when alvo compiles with the usage requirements of a library
# whose name matches padrao: it links it, or a project library passes it on.
# propriedade: LINK_LIBRARIES for alvo itself, INTERFACE_LINK_LIBRARIES for
# what its libraries pass on.
function(_corvane_pch_liga alvo padrao saida)
  set(${saida} FALSE PARENT_SCOPE)
  set(propriedade ${ARGN})
  if(NOT propriedade)
    set(propriedade LINK_LIBRARIES)
  endif()
  get_target_property(libs ${alvo} ${propriedade})
  if(NOT libs)
    return()
  endif()
  foreach(lib IN LISTS libs)
    if(lib MATCHES "${padrao}")
      set(${saida} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${lib})
      get_target_property(importado ${lib} IMPORTED)
      if(NOT importado)
        _corvane_pch_liga(${lib} "${padrao}" usa INTERFACE_LINK_LIBRARIES)
        if(usa)
          set(${saida} TRUE PARENT_SCOPE)
          return()
        endif()
      endif()
    endif()
  endforeach()
endfunction()

function(_corvane_pch_alvos pasta saida)
  get_property(alvos DIRECTORY ${pasta} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subpastas DIRECTORY ${pasta} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subpastas)
    _corvane_pch_alvos(${sub} dentro)
    list(APPEND alvos ${dentro})
  endforeach()
  set(${saida} ${alvos} PARENT_SCOPE)
endfunction()

# Every library and program of the tree built from C++ sources and linking
# fmt reuses the headers of its kind. Called once, after the whole tree is declared.
function(corvane_pch_em_tudo)
  if(NOT CORVANE_PCH)
    return()
  endif()
  _corvane_pch_doador(corvane_pch OFF FALSE)
  _corvane_pch_doador(corvane_pch_qt ON FALSE)
  if(TARGET GTest::gtest OR BUILD_TESTING)
    find_package(GTest REQUIRED)
    _corvane_pch_doador(corvane_pch_teste OFF TRUE)
    _corvane_pch_doador(corvane_pch_teste_qt ON TRUE)
  endif()
  _corvane_pch_alvos(${PROJECT_SOURCE_DIR} alvos)
  foreach(alvo IN LISTS alvos)
    if(alvo MATCHES "^corvane_pch")
      continue()
    endif()
    get_target_property(tipo ${alvo} TYPE)
    if(NOT tipo MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(fontes ${alvo} SOURCES)
    if(NOT fontes MATCHES "\\.(cpp|cc)(;|$)")
      continue()
    endif()
    # fmt is built as a shared library: its users compile with FMT_SHARED,
    # and a target without it could not take the headers.
    _corvane_pch_liga(${alvo} "^fmt::" usa_fmt)
    if(NOT usa_fmt)
      continue()
    endif()
    get_target_property(pasta ${alvo} SOURCE_DIR)
    set(doador corvane_pch)
    if(pasta MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      set(doador corvane_pch_teste)
    endif()
    _corvane_pch_liga(${alvo} "^Qt6::" usa_qt)
    if(usa_qt)
      set(doador ${doador}_qt)
    endif()
    target_precompile_headers(${alvo} REUSE_FROM ${doador})
    # A header the compiler cannot take says so instead of being parsed again.
    target_compile_options(${alvo} PRIVATE -Winvalid-pch)
  endforeach()
endfunction()
