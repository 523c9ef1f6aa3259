import { AlertTriangle, CheckCircle2, Wrench } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card } from "../../components/ui/card";
import { hasApplicableFix, type FixGroup } from "../../lib/health/fixes";
import type { FindingKey, HealthFinding } from "../../lib/health/types";
import { HEALTH_RECOMMENDATIONS } from "./recommendations";

export interface VerdictPanelProps {
  healthy: boolean;
  findings: HealthFinding[];
  groups: FixGroup[];
  onFix: (finding: FindingKey) => void;
  onAction: (finding: FindingKey, route: string) => void;
}

export function VerdictPanel({ healthy, findings, groups, onFix, onAction }: VerdictPanelProps) {
  const { t } = useTranslation();
  if (healthy) {
    return (
      <Card data-testid="verdict" data-healthy="true" className="flex items-center gap-4 bg-success/10 p-5 ring-1 ring-success/30">
        <CheckCircle2 className="size-8 shrink-0 text-success" aria-hidden="true" />
        <div>
          <div className="text-lg font-semibold text-text-heading">{t("health.verdict.healthy")}</div>
          <p className="text-sm text-on-surface-variant">{t("health.verdict.healthyDetail")}</p>
        </div>
      </Card>
    );
  }
  return (
    <Card data-testid="verdict" data-healthy="false" className="bg-warning/10 p-5 ring-1 ring-warning/40">
      <div className="flex items-center gap-4">
        <AlertTriangle className="size-8 shrink-0 text-warning" aria-hidden="true" />
        <div>
          <div className="text-lg font-semibold text-text-heading">
            {t("health.verdict.issues", { count: findings.length })}
          </div>
          <p className="text-sm text-on-surface-variant">{t("health.verdict.issuesDetail")}</p>
        </div>
      </div>
      {findings.length > 0 && (
        <ul className="mt-4 flex flex-col gap-2">
          {findings.map((f) => {
            const rec = HEALTH_RECOMMENDATIONS[f.key];
            const fixable = hasApplicableFix(groups.find((g) => g.finding.key === f.key));
            const advice = rec ? (rec.adviceKey ? t(rec.adviceKey) : rec.adviceText) : t("health.verdict.fallbackAdvice");
            return (
              <li key={f.key} data-finding={f.key} className="rounded-xl bg-card p-3 shadow-sm">
                <div className="flex flex-wrap items-center justify-between gap-2">
                  <span className="font-medium text-on-surface">{t(`health.findings.${f.key}`)}</span>
                  <span className="flex gap-2">
                    {fixable && (
                      <Button size="sm" onClick={() => onFix(f.key)}>
                        <Wrench />
                        {t("health.verdict.fixThis")}
                      </Button>
                    )}
                    {rec && (
                      <Button size="sm" variant="outline" onClick={() => onAction(f.key, rec.route)}>
                        {t(rec.actionKey)}
                      </Button>
                    )}
                  </span>
                </div>
                <p className="mt-1 text-sm text-on-surface-variant">{advice}</p>
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}
