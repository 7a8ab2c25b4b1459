# One library per layer: every .cpp below src/<dir> belongs to it, so a module
# adds files without touching the build.  A layer without sources yet is an
# interface library that only forwards its dependencies.
#
# RUDAZARE_UNITY_LIBRARIES compiles a layer's files in batches (unity
# build), for builds made once from scratch such as the sanitizer and fuzz
# builds of the tests: a batch reads the common headers once.  The files
# below define file-local names that a neighbour defines too; they are
# compiled alone.
option(RUDAZARE_UNITY_LIBRARIES "Compile the model's libraries in batches (unity build)" OFF)
set(rudazare_compiled_alone
  application/data_assimilation_reservoirs.cpp
  config/model_grid_steps.cpp
  config/multilayer_land_use.cpp
  config/tracer_table.cpp
  framework/modelobject_gridread.cpp
  framework/modelobject_gridwrite.cpp
  framework/modelobject_stack.cpp
  framework/netcdf_grid_writer.cpp
  framework/whole_numbers.cpp
  routing/reservoir.cpp
  routing/routing_inflows.cpp
  routing/routing_observed.cpp
  routing/routing_only.cpp
  soil/column/soil_column.cpp
  soil/column/soil_column_step.cpp
  soil/groundwater/gwflowclass_tracers.cpp
)

function(rudazare_layer target dir)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp")
  foreach(ex IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${RUDAZARE_UNITY_LIBRARIES} UNITY_BUILD_BATCH_SIZE 8)
    foreach(alone IN LISTS rudazare_compiled_alone)
      set_source_files_properties("${PROJECT_SOURCE_DIR}/src/${alone}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${L_DEPS} OpenMP::OpenMP_CXX)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${L_DEPS} OpenMP::OpenMP_CXX)
  endif()
endfunction()
