import { Fragment, type MouseEvent, type ReactNode } from "react";
import { Database, ExternalLink, Info } from "lucide-react";
import { useTranslation } from "react-i18next";
import { MakerCredit } from "../../components/MakerCredit";
import { Badge, Card, PageContainer, SectionHeader } from "../../components/ui";
import { APP_VERSION, PRODUCT_NAME } from "../../config";
import { isDesktop } from "../../lib/bridge";
import { openExternal } from "../../lib/external";
import { SettingRow } from "./SettingRow";
import { ThemeSegment } from "./ThemeSegment";
import { DeepLinkStatus } from "./DeepLinkStatus";
import { UpdateCheckRow } from "./UpdateCheckRow";
import { VaultFileButton } from "./VaultFileButton";

/** The program's source repository, behind "View on GitHub". */
export const SOURCE_REPOSITORY_URL = "https://github.com/orvand/vorlinde";

function Section({ title, description, children }: { title: ReactNode; description?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <SectionHeader title={title} description={description} />
      {children}
    </section>
  );
}

/** A card whose children are rows, with thin lines between them. */
function RowCard({ children }: { children: ReactNode[] }) {
  return (
    <Card className="overflow-hidden">
      {children.map((row, i) => (
        <Fragment key={i}>
          {i > 0 && <div className="mx-5 h-px bg-border/60" />}
          {row}
        </Fragment>
      ))}
    </Card>
  );
}

function DatabaseBadge({ children }: { children: ReactNode }) {
  return (
    <Badge variant="secondary">
      <Database className="size-3" aria-hidden="true" />
      {children}
    </Badge>
  );
}

function openRepository(e: MouseEvent<HTMLAnchorElement>) {
  if (!isDesktop()) return;
  e.preventDefault();
  void openExternal(SOURCE_REPOSITORY_URL);
}

export function SettingsPage() {
  const { t } = useTranslation();
  return (
    <PageContainer>
      <div className="flex flex-col gap-9">
        <Section title={t("settings.appearanceTitle")} description={t("settings.appearanceDescription")}>
          <RowCard>
            {[
              <SettingRow key="theme" label={t("settings.themeLabel")} description={t("settings.themeDesc")}>
                <ThemeSegment />
              </SettingRow>,
            ]}
          </RowCard>
        </Section>

        <Section title={t("settings.dataVaultTitle")} description={t("settings.dataVaultDescription")}>
          <RowCard>
            {[
              <SettingRow key="vault" label={t("settings.encryptedVaultLabel")} description={t("settings.encryptedVaultDesc")}>
                <DatabaseBadge>{t("settings.localSqlite")}</DatabaseBadge>
              </SettingRow>,
              <SettingRow key="export" label={t("settings.exportVaultLabel")} description={t("settings.exportVaultDesc")}>
                <VaultFileButton kind="export" />
              </SettingRow>,
              <SettingRow key="import" label={t("settings.importVaultLabel")} description={t("settings.importVaultDesc")}>
                <VaultFileButton kind="import" />
              </SettingRow>,
              <SettingRow key="lookup" label={t("settings.lookupDbLabel")} description={t("settings.lookupDbDesc")}>
                <DatabaseBadge>{t("settings.ouiGeoipBadge")}</DatabaseBadge>
              </SettingRow>,
              <SettingRow key="links" label={t("settings.checkLinksLabel")} description={t("settings.checkLinksDesc")}>
                <DeepLinkStatus />
              </SettingRow>,
            ]}
          </RowCard>
        </Section>

        <Section title={t("settings.softwareUpdatesTitle")} description={t("settings.softwareUpdatesDescription")}>
          <RowCard>
            {[
              <SettingRow key="mode" label={t("settings.updateModeLabel")} description={t("settings.updateModeDesc")}>
                <Badge variant="secondary">{t("settings.manualBadge")}</Badge>
              </SettingRow>,
              <SettingRow key="check" label={t("settings.checkNowLabel")} description={t("settings.checkNowDesc")}>
                <UpdateCheckRow />
              </SettingRow>,
            ]}
          </RowCard>
        </Section>

        <Section title={t("settings.aboutTitle")}>
          <Card className="flex gap-4 p-5">
            <div className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-primary/10 text-primary">
              <Info className="size-5" aria-hidden="true" />
            </div>
            <div className="flex min-w-0 flex-col gap-2">
              <div className="text-sm font-semibold text-on-surface">
                {PRODUCT_NAME} <span className="font-mono text-xs font-normal text-muted-foreground">v{APP_VERSION}</span>
              </div>
              <p className="text-sm text-on-surface-variant">{t("settings.aboutDescription")}</p>
              <div className="[&_p]:text-[0.875rem]">
                <MakerCredit />
              </div>
              <a
                href={SOURCE_REPOSITORY_URL}
                target="_blank"
                rel="noopener noreferrer"
                onClick={openRepository}
                className="inline-flex w-fit items-center gap-1.5 text-sm font-medium text-primary hover:underline"
              >
                {t("settings.viewOnGithub")}
                <ExternalLink className="size-3.5" aria-hidden="true" />
              </a>
            </div>
          </Card>
        </Section>
      </div>
    </PageContainer>
  );
}

export default SettingsPage;
