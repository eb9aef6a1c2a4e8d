#!/usr/bin/python3
"""Independent SMS coder for the PDU tests, on gammu.

  gammu_pdu.py decode HEX                 SMS with service-centre part -> JSON of its fields
  gammu_pdu.py deliver NUMBER SMSC TEXT   -> SMS-DELIVER hex, time stamp 2026-12-14 09:30:05
"""
import binascii
import datetime
import json
import sys

import gammu


def decode(hex_pdu):
    sms = gammu.DecodePDU(binascii.unhexlify(hex_pdu), SMSC=True)
    print(json.dumps({
        "type": sms["Type"],
        "number": sms["Number"],
        "smsc": sms["SMSC"]["Number"],
        "validity": sms["SMSC"]["Validity"],
        "coding": sms["Coding"],
        # gammu sizes the text by the user-data length in septets: an extension character (two
        # septets) leaves a NUL, and at times more, behind the text.
        "text": sms["Text"].split("\0")[0],
        "udh": {"type": sms["UDH"]["Type"], "id": sms["UDH"]["ID8bit"],
                "part": sms["UDH"]["PartNumber"], "parts": sms["UDH"]["AllParts"]},
    }))


def deliver(number, smsc, text):
    stamp = datetime.datetime(2026, 12, 14, 9, 30, 5)
    sms = {
        "SMSC": {"Location": 0, "Number": smsc, "Validity": "NA"},
        "Number": number,
        "Text": text,
        "Coding": "Default_No_Compression",
        "Folder": 2, "InboxFolder": 0, "Memory": "", "Location": 0, "Name": "",
        "Type": "Deliver", "State": "UnSent", "Class": -1,
        "MessageReference": 0, "ReplaceMessage": 0, "RejectDuplicates": 0,
        "DeliveryStatus": 0, "ReplyViaSameSMSC": 0,
        "DateTime": stamp, "SMSCDateTime": stamp,
        "UDH": {"Type": "NoUDH", "Text": b"", "ID8bit": 0, "ID16bit": 0, "PartNumber": -1, "AllParts": 0},
    }
    print(binascii.hexlify(gammu.EncodePDU(sms, Layout="Deliver")).decode().upper())


if __name__ == "__main__":
    if sys.argv[1] == "decode":
        decode(sys.argv[2])
    else:
        deliver(*sys.argv[2:5])
