"""tsgen's programme guide, for the checks that compare a receiver's present event with it, and
where the build keeps the media tsgen has ffmpeg encode."""
import datetime
import os


def media_cache(tsgen):
    """The build's cache of tsgen's media, beside the tsgen program: the test programs share it,
    so that ffmpeg encodes each file once a build, not once a check."""
    return os.path.join(os.path.dirname(os.path.abspath(tsgen)), "tsgen-cache")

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
