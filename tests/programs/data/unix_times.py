# Writes unix_seconds.csv (daily rows as Unix seconds) and unix_millis.csv (the same days as
# milliseconds), and prints the first time as a date, the reference of notes_unix_times.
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
print(datetime.datetime.fromtimestamp(first, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S"))
