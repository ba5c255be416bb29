# Runs tools/gen_mont_kernel_adx.py into OUT and compares the result with the committed file it
# writes (generated code only; the hand-written kernel code is in src/ct/mont_kernel_adx.cpp).
execute_process(COMMAND ${PYTHON3} ${SOURCE_DIR}/tools/gen_mont_kernel_adx.py ${OUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tools/gen_mont_kernel_adx.py failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}
                        ${SOURCE_DIR}/src/ct/mont_kernel_adx_rows.cpp
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "src/ct/mont_kernel_adx_rows.cpp differs from what tools/gen_mont_kernel_adx.py "
                      "writes: edit the generator and run it from the project root")
endif()
