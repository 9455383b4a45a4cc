#!/usr/bin/env python3
"""Writes data/mjd_dates.txt: 50 16-bit MJDs spread over the window 1990-01-01 to 2169-06-06
(values up to 47891 stand for MJD + 65536), each with the date and ISO weekday that Python's
datetime gives for it. Run from this folder: python3 make_mjd_table.py > data/mjd_dates.txt
"""
import datetime
import random

EPOCH = datetime.date(1858, 11, 17)  # MJD 0
FIRST, LAST = 47892, 47891 + 65536

rng = random.Random(20261216)
picks = {FIRST, LAST, 65534, 65536, 88127, 88128, 88129, 51603, 51604, 105288, 105289}
while len(picks) < 50:
    picks.add(rng.randint(FIRST, LAST))
print("# mjd16 year month day weekday(1=Mon) -- made by make_mjd_table.py")
for n in sorted(picks):
    d = EPOCH + datetime.timedelta(days=n)
    print(n & 0xFFFF, d.year, d.month, d.day, d.isoweekday())
