# The command-line tool's own pieces, without a terminal.
rollmere_add_test(cli_output_tests SOURCES cli_output_test.cpp LIBS vantrel_cli)
