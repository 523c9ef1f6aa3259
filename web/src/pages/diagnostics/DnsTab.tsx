import { useState, type KeyboardEvent } from "react";
import { Globe, Search, SearchX } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { CopyButton } from "../../components/ui/copy-button";
import { Input, Select } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { useRequest } from "../../hooks/useRequest";
import { dnsLookup } from "../../lib/commands/diagnostics";
import { DNS_RECORD_TYPES, nameserverArg, readDnsResult, type DnsRecordType, type DnsResult } from "../../lib/diagnostics/lookups";
import { countOf } from "../../lib/plural";

// This tab's texts are fixed English: record names and resolver output read the same everywhere.
export function DnsTab() {
  const [host, setHost] = useState("example.com");
  const [record, setRecord] = useState<DnsRecordType>("A");
  const [server, setServer] = useState("");
  const { result, error, busy, run } = useRequest<DnsResult>();
  const reverse = record === "REVERSE";

  const lookup = () => run(async () => readDnsResult(await dnsLookup({ host, record, server: nameserverArg(server) })));
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter" && !busy) void lookup();
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-[1fr_9rem_14rem_auto] md:items-start">
          <Field label={reverse ? "IP address" : "Hostname"} htmlFor="dns-host">
            <Input
              id="dns-host"
              mono
              spellCheck={false}
              placeholder={reverse ? "8.8.8.8" : "example.com"}
              value={host}
              onChange={(e) => setHost(e.target.value)}
              onKeyDown={onEnter}
            />
          </Field>
          <Field label="Record" htmlFor="dns-record">
            <Select id="dns-record" value={record} onChange={(e) => setRecord(e.target.value as DnsRecordType)}>
              {DNS_RECORD_TYPES.map((type) => (
                <option key={type} value={type}>
                  {type}
                </option>
              ))}
            </Select>
          </Field>
          <Field label="Custom nameserver (optional)" hint="Leave blank to use the system resolver." htmlFor="dns-server">
            <Input
              id="dns-server"
              mono
              spellCheck={false}
              placeholder="1.1.1.1"
              value={server}
              onChange={(e) => setServer(e.target.value)}
              onKeyDown={onEnter}
            />
          </Field>
          <Button className="md:mt-[1.6rem]" loading={busy} onClick={() => void lookup()}>
            {!busy && <Search />}
            Lookup
          </Button>
        </div>
      </Card>

      {error && <ErrorCard message={error} />}
      {result && result.records.length === 0 && (
        <Card className="p-2">
          <EmptyState
            icon={<SearchX />}
            title="No records returned"
            description="The query succeeded but the server returned no matching records for this name and type."
          />
        </Card>
      )}
      {result && result.records.length > 0 && (
        <Card className="overflow-hidden">
          <div className="flex flex-wrap items-center gap-3 border-b border-border/60 px-5 py-3 text-sm">
            <span className="eyebrow">Resolver</span>
            <span className="font-mono text-on-surface">{result.resolver}</span>
            <span className="text-on-surface-variant">{`${result.queryMs.toFixed(1)} ms`}</span>
            <Badge variant="secondary">{countOf(result.records.length, "record", "records")}</Badge>
          </div>
          <ul className="divide-y divide-border/40" data-testid="dns-records">
            {result.records.map((rec, i) => (
              <li key={i} className="flex items-center gap-3 px-5 py-2.5">
                <Badge className="w-14 justify-center">{rec.rtype}</Badge>
                <span className="min-w-0 flex-1 break-all font-mono text-[0.8125rem] text-on-surface">{rec.value}</span>
                <span className="shrink-0 text-xs text-muted-foreground">{`TTL ${rec.ttl}`}</span>
                <CopyButton value={rec.value} />
              </li>
            ))}
          </ul>
        </Card>
      )}
      {!result && !error && (
        <Card className="p-2">
          <EmptyState
            icon={<Globe />}
            title="Resolve a name"
            description="Look up any record type — or pick REVERSE to resolve an IP back to its PTR. Point at a specific nameserver to compare answers."
          />
        </Card>
      )}
    </div>
  );
}
