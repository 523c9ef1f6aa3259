import { useState } from "react";
import { ScrollText, Search } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { CopyButton } from "../../components/ui/copy-button";
import { Input } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { useRequest } from "../../hooks/useRequest";
import { whoisLookup } from "../../lib/commands/diagnostics";
import { readWhoisResult, type WhoisResult } from "../../lib/diagnostics/lookups";

export function WhoisTab() {
  const { t } = useTranslation();
  const [query, setQuery] = useState("example.com");
  const { result, error, busy, run } = useRequest<WhoisResult>();
  const lookup = () => run(async () => readWhoisResult(await whoisLookup(query)));

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-[1fr_auto] md:items-start">
          <Field label={t("diagnostics.whois.queryLabel")} hint={t("diagnostics.whois.queryHint")} htmlFor="whois-query">
            <Input
              id="whois-query"
              mono
              spellCheck={false}
              placeholder="example.com · 8.8.8.8"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !busy) void lookup();
              }}
            />
          </Field>
          <Button className="md:mt-[1.6rem]" loading={busy} onClick={() => void lookup()}>
            {!busy && <Search />}
            {t("diagnostics.whois.lookupButton")}
          </Button>
        </div>
      </Card>

      {error && <ErrorCard message={error} />}
      {result && (
        <Card className="overflow-hidden">
          <div className="flex items-center justify-between gap-3 border-b border-border/60 px-5 py-3">
            <Badge variant="secondary">{result.source}</Badge>
            <CopyButton value={result.text} />
          </div>
          <pre className="max-h-[28rem] overflow-auto whitespace-pre-wrap break-words px-5 py-3 font-mono text-xs text-on-surface" data-testid="whois-text">
            {result.text}
          </pre>
        </Card>
      )}
      {!result && !error && (
        <Card className="p-2">
          <EmptyState icon={<ScrollText />} title={t("diagnostics.whois.idleTitle")} description={t("diagnostics.whois.idleDescription")} />
        </Card>
      )}
    </div>
  );
}
