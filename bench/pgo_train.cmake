# The first stage of a PGO build (-DQUORVIN_PGO=ON): builds an instrumented engine in
# FOLDER/build, runs it on the bench and perft modes and leaves the counts in
# FOLDER/profile for the final build to read.
file(REMOVE_RECURSE ${FOLDER}/profile)
# A stage of its own, not part of the outer make's job pool.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
unset(ENV{MAKELEVEL})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${FOLDER}/build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${COMPILER}
          -DQUORVIN_LTO=${LTO} -DQUORVIN_NATIVE=${NATIVE} -DQUORVIN_PGO=OFF -DQUORVIN_PGO_TRAINING=${FOLDER}/profile
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${FOLDER}/build --target quorvin --parallel 4 OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# Searches and perft with and without the table, in about half a minute.
set(kiwipete "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1")
foreach(run IN ITEMS
    "-mode;bench;-depth;9"
    "-mode;perft;-depth;6"
    "-mode;perft;-depth;5;-tsize;0"
    "-mode;perft;-depth;4;-fen;${kiwipete}"
    "-mode;perft;-depth;4;-tsize;0;-fen;${kiwipete}")
  execute_process(COMMAND ${FOLDER}/build/quorvin ${run} WORKING_DIRECTORY ${FOLDER}/build OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(TOUCH ${FOLDER}/trained)
