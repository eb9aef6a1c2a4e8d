#!/usr/bin/python3
"""Sunrise and sunset by an independent astronomical computation (PyEphem), for the sun-time tests.

Reads lines "YYYY-MM-DD LAT LON" on standard input and writes "RISE SET" in UT hours after
00:00 UT of that date (-1 where the sun does not rise or set), one line each. The day is the
local mean-time day of the place; the sun's centre at -0.833 degrees, as the almanac uses.
"""
import datetime
import sys

import ephem


def hours(event, date):
    moment = event.datetime()
    return (moment - datetime.datetime(date.year, date.month, date.day)).total_seconds() / 3600.0 % 24.0


for line in sys.stdin:
    text, latitude, longitude = line.split()
    date = datetime.date.fromisoformat(text)
    place = ephem.Observer()
    place.lat = str(latitude)
    place.lon = str(longitude)
    place.pressure = 0
    place.horizon = "-0.833"
    local_midnight = datetime.datetime(date.year, date.month, date.day) - datetime.timedelta(
        hours=float(longitude) / 15.0)
    place.date = ephem.Date(local_midnight)
    sun = ephem.Sun()
    results = []
    for next_event in (place.next_rising, place.next_setting):
        try:
            results.append(hours(next_event(sun, use_center=True), date))
        except (ephem.AlwaysUpError, ephem.NeverUpError):
            results.append(-1.0)
    print("%.6f %.6f" % tuple(results))
