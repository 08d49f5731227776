rollmere_add_test(sim_tests SOURCES sim_test.cpp LIBS vantrel_sim vantrel_codec Qt6::Network QCoro6::Core)
if(TARGET vantrel-sim)
  add_dependencies(sim_tests vantrel-sim)
endif()
