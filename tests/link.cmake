rollmere_add_test(codec_tests SOURCES codec_test.cpp LIBS vantrel_codec)
rollmere_add_test(session_tests SOURCES session_test.cpp LIBS vantrel vantrel_sim Qt6::Network)
rollmere_add_test(transfer_tests SOURCES transfer_test.cpp LIBS vantrel vantrel_sim Qt6::Network)
