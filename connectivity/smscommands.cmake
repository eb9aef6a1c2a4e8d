# Every decoded SMS goes through the SMS command phrases (remote/smscommands).
target_link_libraries(vespera_connectivity_modem PUBLIC vespera_remote_smscommands)
