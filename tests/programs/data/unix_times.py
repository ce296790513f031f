# Writes unix_seconds.csv (daily rows as Unix seconds), unix_millis.csv (the same days as
# milliseconds) and unix_hours.csv (hourly rows as Unix seconds), and prints the first time as a
# date, the reference of notes_unix_times, then that time read as seconds from 1960-01-01 (ten
# years early), the reference of notes_unix_hours.
import datetime
first = 1700006400  # 2023-11-15T00:00:00 UTC
days = 40
with open("unix_seconds.csv", "w") as f:
    f.write("date,value\n")
    for i in range(days):
        f.write(f"{first + 86400 * i},{50 + (i * 7) % 11}\n")
with open("unix_millis.csv", "w") as f:
    f.write("date,value\n")
    for i in range(days):
        f.write(f"{(first + 86400 * i) * 1000},{50 + (i * 7) % 11}\n")
hours = 48
with open("unix_hours.csv", "w") as f:
    f.write("date,value\n")
    for i in range(hours):
        f.write(f"{first + 3600 * i},{20 + (i * 5) % 7}\n")
print(datetime.datetime.fromtimestamp(first, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S"))
epoch1960 = datetime.datetime(1960, 1, 1, tzinfo=datetime.timezone.utc)
print((epoch1960 + datetime.timedelta(seconds=first)).strftime("%Y-%m-%dT%H:%M:%S"))
