# The layer table and the check of the include lines against it. Read by
# QbHelpers.cmake while configuring and by QbCheckIncludes.cmake as a build
# step, so that both judge by the same rows.

# Subsystem folders, lowest layer first.
set(QB_LAYERS platform base db audit telemetry media storage audio export
    receiver controls playback app)

# Folders above every layer: they use what they exercise, and no layer uses them.
set(QB_OUTSIDE_FOLDERS tests bench fuzz tools)

# Every project library. A folder's dialogs are the target <folder>_ui in its
# ui/ subfolder.
set(QB_PROJECT_TARGETS platform base db audit telemetry media storage audio export receiver
    controls playback app export_ui audit_ui playback_ui audio_ui telemetry_ui app_ui)

# What each row may link, as the house-style table has it. platform is the
# floor under base, so every row above base may use it too. The ui row serves
# every <folder>_ui target.
set(QB_ALLOWED_platform "")
set(QB_ALLOWED_base platform)
set(QB_ALLOWED_db platform base)
set(QB_ALLOWED_audit platform base db)
set(QB_ALLOWED_telemetry platform base db)
set(QB_ALLOWED_media platform base db audit)
set(QB_ALLOWED_storage platform base db media audit)
set(QB_ALLOWED_audio platform base db media)
set(QB_ALLOWED_export platform base db media storage audit)
set(QB_ALLOWED_receiver platform base db audit media storage)
set(QB_ALLOWED_controls platform base)
set(QB_ALLOWED_playback platform base db audit telemetry media storage audio export controls)
set(QB_ALLOWED_ui platform base db audit telemetry media storage audio export controls playback)
set(QB_ALLOWED_app platform base db audit telemetry media storage audio export controls playback
    export_ui audit_ui playback_ui audio_ui telemetry_ui app_ui)

# The receiver is a library loaded at run time: nothing links it, but the
# code that loads it includes the declarations of its C entry points.
set(QB_INCLUDE_ONLY_playback receiver)
set(QB_INCLUDE_ONLY_app receiver)

# qb_layer_row(<out> <target>): the row of the table that judges a target.
function(qb_layer_row out target)
  if(target MATCHES "_ui$")
    set(${out} ui PARENT_SCOPE)
  else()
    set(${out} ${target} PARENT_SCOPE)
  endif()
endfunction()

# qb_layer_owner(<out> <path>): the project target or outside folder that
# owns a path relative to the source root, empty for anything else (system
# and third-party headers).
function(qb_layer_owner out path)
  set(owner "")
  if(path MATCHES "^([^/]+)/(([^/]+)/)?")
    set(top ${CMAKE_MATCH_1})
    set(sub ${CMAKE_MATCH_3})
    if(top IN_LIST QB_LAYERS)
      set(owner ${top})
      if(sub STREQUAL "ui" AND "${top}_ui" IN_LIST QB_PROJECT_TARGETS)
        set(owner ${top}_ui)
      endif()
    elseif(top IN_LIST QB_OUTSIDE_FOLDERS)
      set(owner ${top})
    endif()
  endif()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# qb_layer_may_use(<out> <user> <used> [INCLUDE]): whether the target <user>
# may link <used>, or with INCLUDE include its headers.
function(qb_layer_may_use out user used)
  qb_layer_row(row ${user})
  set(allowed ${QB_ALLOWED_${row}})
  if(ARGN STREQUAL "INCLUDE")
    list(APPEND allowed ${QB_INCLUDE_ONLY_${row}})
  endif()
  if(user STREQUAL used OR used IN_LIST allowed)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# qb_layer_source_globs(<out> <source_dir>): globbing patterns for the
# sources and headers of the layer folders, which the include check reads.
function(qb_layer_source_globs out source_dir)
  set(patterns "")
  foreach(layer IN LISTS QB_LAYERS)
    foreach(ext h hh hpp hxx inl ipp c cc cpp cxx in)
      list(APPEND patterns ${source_dir}/${layer}/*.${ext})
    endforeach()
  endforeach()
  set(${out} ${patterns} PARENT_SCOPE)
endfunction()

# qb_layer_check_includes(<out> <source_dir>): one message per include line
# of a layer folder that names a folder its row does not allow. An include
# of a project folder is spelled from the source root; one that climbs with
# ".." could reach anything, so it is refused outright.
function(qb_layer_check_includes out source_dir)
  qb_layer_source_globs(patterns ${source_dir})
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${patterns})
  list(SORT files)
  set(errors "")
  set(include_re "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${source_dir} ${file})
    qb_layer_owner(user ${rel})
    get_filename_component(dir ${file} DIRECTORY)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    set(bad_lines "")
    set(bad_whys "")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "${include_re}")
        continue()
      endif()
      set(quote "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      set(why "")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        set(why "climbs out of its folder with '..'")
      else()
        # A quoted include is looked up beside the including file first.
        if(quote STREQUAL "\"" AND EXISTS ${dir}/${path})
          file(RELATIVE_PATH used_path ${source_dir} ${dir}/${path})
        else()
          set(used_path ${path})
        endif()
        qb_layer_owner(used "${used_path}")
        if(used IN_LIST QB_OUTSIDE_FOLDERS)
          set(why "'${user}' may not use '${used}'")
        elseif(NOT used STREQUAL "")
          qb_layer_may_use(ok ${user} ${used} INCLUDE)
          if(NOT ok)
            set(why "'${user}' may not use '${used}'")
          endif()
        endif()
      endif()
      if(NOT why STREQUAL "")
        list(APPEND bad_lines "${line}")
        list(APPEND bad_whys "includes '${path}': ${why}")
      endif()
    endforeach()
    if(NOT bad_lines STREQUAL "")
      # Line numbers only for the files at fault: reading every file whole
      # would slow down each configure.
      file(READ ${file} content)
      foreach(line why IN ZIP_LISTS bad_lines bad_whys)
        string(FIND "${content}" "${line}" position)
        string(SUBSTRING "${content}" 0 ${position} before)
        string(REGEX MATCHALL "\n" newlines "${before}")
        list(LENGTH newlines number)
        math(EXPR number "${number} + 1")
        list(APPEND errors "Layering: ${rel}:${number} ${why}")
      endforeach()
    endif()
  endforeach()
  set(${out} "${errors}" PARENT_SCOPE)
endfunction()
