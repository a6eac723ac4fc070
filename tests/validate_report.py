#!/usr/bin/python3
"""Validates a report of dravik-setup (JSON Lines) against its schema.

usage: validate_report.py SCHEMA REPORT

Prints "valid N" (N objects) and exits 0, or names the first line that is
not UTF-8, not one JSON object, or not as the schema says, and exits 1.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    validator = jsonschema.Draft202012Validator(schema)
    count = 0
    with open(sys.argv[2], "rb") as report:
        for number, raw in enumerate(report, 1):
            try:
                line = raw.decode("utf-8")
                event = json.loads(line)
            except (UnicodeDecodeError, json.JSONDecodeError) as error:
                print(f"line {number}: {error}")
                return 1
            if not line.endswith("\n") or "\n" in line[:-1]:
                print(f"line {number}: not one object on one line")
                return 1
            errors = sorted(validator.iter_errors(event), key=str)
            if errors:
                print(f"line {number}: {errors[0].message}")
                return 1
            count += 1
    print(f"valid {count}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
