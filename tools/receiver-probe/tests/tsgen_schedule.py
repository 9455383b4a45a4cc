"""tsgen's programme guide, for the checks that compare a receiver's present event with it."""
import datetime

# tsgen's programme guide: from the Japan-time midnight of the start, titles in turn from
# service_id % 9 with these lengths in minutes, event ids from 0x1000.
MINUTES = [60, 30, 60, 30, 120, 60, 90, 120, 30]


def present_event(service_id, jst):
    now = int((jst - datetime.datetime(1970, 1, 1)).total_seconds())
    t = now - now % 86400
    k, event_id = service_id % 9, 0x1000
    while True:
        length = MINUTES[k % 9] * 60
        if t <= now < t + length:
            return event_id, datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=t)
        t, k, event_id = t + length, k + 1, event_id + 1
