# cmake --install to a prefix chosen only then: every program and its bus service files land there, and each
# service file starts the program installed beside it (not the configured prefix's, not the build's).
# Run as: cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -P InstallCheck.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()
set(services ZltQuazle.PlivonLauncher:ZltQuazle ZltQuazle.PlivonLauncher._1:ZltQuazle
             ZltQzScheduler.PlivonLauncher:ZltQzScheduler ZltQzScheduler.SchedulerLauncher:ZltQzScheduler
             ZltQzScheduler.Application:ZltQzScheduler)
foreach(program ZltQuazle ZltQzScheduler krv-host)
  if(NOT EXISTS "${prefix}/bin/${program}")
    message(FATAL_ERROR "${program} is not installed in ${prefix}/bin")
  endif()
endforeach()
foreach(service ${services})
  string(REPLACE ":" ";" parts ${service})
  list(GET parts 0 busName)
  list(GET parts 1 program)
  set(file "${prefix}/share/dbus-1/services/${busName}.service")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no service file for ${busName}: ${file}")
  endif()
  file(READ "${file}" text)
  string(FIND "${text}" "Name=${busName}\n" nameAt)
  string(FIND "${text}" "Exec=${prefix}/bin/${program}\n" execAt)
  if(nameAt LESS 0 OR execAt LESS 0)
    message(FATAL_ERROR "${file} does not start ${prefix}/bin/${program}:\n${text}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
